'use strict';

// The copies WebAssembly Packages keep in wasm memory, under a budget: a
// copy evicted and made again from the caller's bytes answers as the native
// build does, whatever happened to those bytes meanwhile; many Packages kept
// or dropped in one synchronous loop stay within the memory; a call is
// refused while too little memory is left for it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fixtures, prng, resizeSkip } = require('./helpers');

const root = path.join(__dirname, '..');
const built = spawnSync('bash', [path.join(root, 'wasm/build.sh')], { cwd: root, encoding: 'utf8' });
const skip = built.status === 2 ? `no WebAssembly toolchain: ${built.stderr.trim()}` : false;
if (!skip) assert.equal(built.status, 0, `wasm/build.sh failed:\n${built.stdout}${built.stderr}`);
const wasmLoader = skip ? null : require('../lib/wasm');
const native = (() => {
  try {
    return require('node-gyp-build')(root);
  } catch {
    return null;
  }
})();
const nativeSkip = skip || (!native && 'no native build to compare with');

// A fresh module whose Packages keep `budget` bytes of copies, and how often
// it evicted a copy and made one again.
function loadCounting(budget) {
  const { raw, state } = wasmLoader.instantiate(fs.readFileSync(wasmLoader.file));
  const counts = { evicted: 0, resided: 0 };
  const { pkgdoc_evict: evict, pkgdoc_reside: reside } = state.exports;
  const exports = {
    ...state.exports,
    pkgdoc_evict: (copy) => (counts.evicted++, evict(copy)),
    pkgdoc_reside: (copy) => (counts.resided++, reside(copy)),
  };
  const m = require('../lib/wasm-core').wrapExports(raw, { ...state, exports }, { budget });
  return { m, counts, state };
}

function outcome(fn) {
  try {
    const value = fn();
    return { value: Buffer.isBuffer(value) ? value.toString('latin1') : value };
  } catch (e) {
    return { error: e.message, code: e.code };
  }
}

// Members over the whole document, the pick index, a span and a spliced copy.
const calls = {
  name: (p) => p.name,
  versions: (p) => p.versions,
  distTags: (p) => p.distTags,
  readmePosition: (p) => p.readmePosition,
  latest: (p) => p.pickManifest('latest'),
  caret: (p) => p.pickManifest('^1.0.0'),
  diff: (p) => p.diff(['1.0.0']),
  metaInfo: (p) => p.getMetaInfo(),
  position: (p) => p.getInPosition(['dist-tags']),
  abbreviate: (p) => p.abbreviate(),
};
const answers = (pkg) => Object.fromEntries(Object.entries(calls).map(([name, call]) => [name, outcome(() => call(pkg))]));

// Documents that differ in every answer, a few of each size.
function documents() {
  const made = Array.from({ length: 24 }, (_, i) => {
    const versions = Object.fromEntries(Array.from({ length: 1 + (i % 5) }, (_, j) => [`1.${j}.${i}`, { name: `p${i}`, version: `1.${j}.${i}` }]));
    const doc = { name: `p${i}`, 'dist-tags': { latest: `1.0.${i}` }, versions, readme: 'r'.repeat(i * 700) };
    return Buffer.from(JSON.stringify(doc, null, i % 3));
  });
  return [...fixtures().map(([, bytes]) => bytes), ...made];
}

test('Packages whose copies were evicted and made again answer as natively, in any order', { skip: nativeSkip }, () => {
  // Under a budget smaller than two fixtures, nearly every call evicts.
  const { m, counts } = loadCounting(200 << 10);
  const docs = documents();
  const expected = docs.map((bytes) => answers(new native.Package(bytes)));
  const pkgs = docs.map((bytes) => new m.Package(bytes));
  const random = prng(7);
  for (let round = 0; round < 3; round++) {
    for (const i of docs.map((_, j) => j).sort(() => random() - 0.5)) {
      assert.deepEqual(answers(pkgs[i]), expected[i], `document ${i}, round ${round}`);
    }
  }
  assert.ok(counts.evicted > docs.length && counts.resided > docs.length, JSON.stringify(counts));
});

test('Packages made from the indexed form are evicted and made again like any other, and answer as natively', { skip: nativeSkip }, () => {
  const { m, counts } = loadCounting(200 << 10);
  const docs = documents();
  const forms = docs.map((bytes) => new native.Package(bytes).toIndexed());
  const all = (pkg) => ({ ...answers(pkg), indexed: outcome(() => pkg.toIndexed()) });
  const expected = forms.map((form) => all(native.Package.fromIndexed(form)));
  const pkgs = forms.map((form) => m.Package.fromIndexed(new Uint8Array(form)));
  // A pick first reads through the index; once evicted, the copy made
  // again is read whole.
  for (let i = 0; i < pkgs.length; i++) assert.deepEqual(outcome(() => pkgs[i].pickManifest('latest')), expected[i].latest, `document ${i}, first pick`);
  const random = prng(11);
  for (let round = 0; round < 2; round++) {
    for (const i of docs.map((_, j) => j).sort(() => random() - 0.5)) {
      assert.deepEqual(all(pkgs[i]), expected[i], `document ${i}, round ${round}`);
    }
  }
  assert.ok(counts.evicted > docs.length && counts.resided > docs.length, JSON.stringify(counts));
  for (const pkg of pkgs) pkg.close();
  assert.throws(() => pkgs[0].name, /disposed/);
});

test('a copy evicted while the caller changed its buffer is made from the bytes as they are, as natively', { skip: nativeSkip }, () => {
  const text = Buffer.from('  {"name":"own","readme":"r","versions":{"1.0.0":{}}}');
  const other = Buffer.from(text.toString().replace('own', 'new'));
  const resizable = () => {
    const v = new Uint8Array(new ArrayBuffer(text.length, { maxByteLength: 4 * text.length }));
    v.set(text);
    return v;
  };
  const changes = [
    ['written over with spaces', () => new Uint8Array(text), (v) => v.fill(0x20)],
    ['written over with another document', () => new Uint8Array(text), (v) => v.set(other)],
    ['detached', () => new Uint8Array(text), (v) => structuredClone(v.buffer, { transfer: [v.buffer] })],
    ['resized to zero', resizable, (v) => v.buffer.resize(0)],
    ['grown', resizable, (v) => v.buffer.resize(2 * text.length)],
    ['resized away and back, then written', resizable, (v) => {
      v.buffer.resize(0);
      v.buffer.resize(text.length);
      v.set(other);
    }],
  ];
  // A budget of one byte evicts every other copy at each construction.
  const { m, counts } = loadCounting(1);
  for (const [label, make, change] of resizeSkip ? changes.slice(0, 3) : changes) {
    const got = [native, m].map((build) => {
      const view = make();
      const pkg = new build.Package(view);
      new build.Package(Buffer.from('{"name":"evicts"}'));
      change(view);
      return [answers(pkg), answers(pkg)];
    });
    assert.deepEqual(got[1], got[0], label);
  }
  assert.ok(counts.evicted >= changes.length, JSON.stringify(counts));
});

test('a Package in a call keeps its copy while the call makes others; disposal ends it for good', { skip }, () => {
  const { m } = loadCounting(1);
  const doc = Buffer.from('{"name":"held","versions":{"1.0.0":{}}}');
  const pkg = new m.Package(doc);
  // A key path whose getter makes other Packages (each evicting every copy
  // not in a call) is read before the document.
  const keys = ['versions'];
  Object.defineProperty(keys, 0, {
    get() {
      for (let i = 0; i < 5; i++) new m.Package(Buffer.from(`{"name":"o${i}"}`));
      return 'versions';
    },
  });
  assert.deepEqual(pkg.getInPosition(keys), [doc.indexOf('{"1.0.0"'), doc.length - 1]);
  new m.Package(Buffer.from('{}'));
  pkg[Symbol.dispose]();
  assert.throws(() => pkg.name, { code: 'InvalidArg', message: 'The Package was disposed: it no longer holds its bytes' });
});

// A batch script's loop that keeps every Package: a thousand Packages over
// 10 MB documents, none disposed, and each asked again afterwards. Without
// the budget each kept its copy until the loop ended, and wasm memory ran out
// at about the 400th. In a child process, for its peak resident memory,
// sampled in the loop (a child's maxRSS can be its parent's, from before the
// exec).
const KEPT = `
  let peak = 0;
  const sample = () => (peak = Math.max(peak, process.memoryUsage.rss()));
  const assert = require('node:assert/strict');
  const { Package, backend } = require('.');
  assert.equal(backend, 'wasm');
  const docs = ['a', 'b', 'c'].map((name) =>
    Buffer.from(JSON.stringify({ name, readme: 'r'.repeat(10 << 20), versions: { ['1.0.' + name.charCodeAt(0)]: { name } } })));
  const pkgs = [];
  for (let i = 0; i < 1000; i++) {
    const pkg = new Package(docs[i % 3]);
    assert.equal(pkg.name, 'abc'[i % 3]);
    pkgs.push(pkg);
    sample();
  }
  pkgs.forEach((pkg, i) => {
    const name = 'abc'[i % 3];
    assert.deepEqual([pkg.name, Object.keys(pkg.versions)], [name, ['1.0.' + name.charCodeAt(0)]]);
    sample();
  });
  console.log(peak / 2 ** 20);
`;

test('a synchronous loop keeping a thousand Packages over 10 MB documents stays within memory, and every one answers', { skip }, () => {
  const r = spawnSync(process.execPath, ['-e', KEPT], { cwd: root, env: { ...process.env, PKGDOC_WASM: '1' }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const peak = Number(r.stdout.trim());
  // A sanitizer's quarantine of freed memory adds its own size.
  const quarantine = /asan/.test(process.env.LD_PRELOAD || '') ? 300 : 0;
  assert.ok(peak < 1024 + quarantine, `peak resident memory ${peak.toFixed(0)} MiB`);
});

// Heap kept, after a collection, by 20,000 Packages made (and, with pick,
// picked from) in one synchronous job.
const PICKED = `
  const { Package } = require('.');
  const bytes = require('zlib').gunzipSync(require('fs').readFileSync('test/fixtures/chalk.json.gz'));
  const kept = (pick) => {
    global.gc();
    const before = process.memoryUsage().heapUsed;
    for (let i = 0; i < 20000; i++) {
      const pkg = new Package(bytes);
      if (pick) pkg.pickManifest('latest');
    }
    global.gc();
    return (process.memoryUsage().heapUsed - before) / 2 ** 20;
  };
  console.log(JSON.stringify([kept(false), kept(true)]));
`;

test('picks in a synchronous loop keep nothing of the Packages they drop beyond what construction keeps', { skip }, () => {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', PICKED], { cwd: root, env: { ...process.env, PKGDOC_WASM: '1' }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const [made, picked] = JSON.parse(r.stdout);
  // Each manifest kept until the job ended was about 3 KB: 56 MiB here.
  assert.ok(picked < made + 16, `made ${made.toFixed(1)} MiB, made and picked ${picked.toFixed(1)} MiB`);
});

test('when memory runs short the copies that can go make room; with none left a call is refused', { skip }, () => {
  // A budget that never evicts: only memory running short does.
  const { m, state, counts } = loadCounting(2 ** 32);
  const docs = ['a', 'b', 'c'].map((name) => Buffer.from(JSON.stringify({ name, readme: 'r'.repeat(24 << 20) })));
  const kept = docs.map((bytes) => new m.Package(bytes));
  const doc = Buffer.from('{"name":"small","versions":{"1.0.0":{}}}');
  // Fills wasm memory to within a megabyte of its 4 GiB.
  const { malloc, free } = state.exports;
  const blocks = [];
  const fill = () => {
    for (let size = 2 ** 30; size >= 2 ** 20; ) {
      const block = malloc(size);
      if (block) blocks.push(block);
      else size /= 2;
    }
  };
  try {
    fill();
    assert.equal(new m.Package(doc).name, 'small');
    assert.equal(counts.evicted, 3);
    fill();
    // Each call needs 16 MiB left besides its bytes, or it is refused
    // before an allocation inside it could fail.
    assert.throws(() => new m.Package(doc), { code: 'GenericFailure', message: 'Out of memory' });
    assert.throws(() => m.getIn(doc, ['name']), { code: 'GenericFailure', message: 'Out of memory' });
    assert.throws(() => kept[0].name, { code: 'GenericFailure', message: 'Out of memory' });
  } finally {
    blocks.forEach((block) => free(block));
  }
  assert.deepEqual(kept.map((pkg) => pkg.name), ['a', 'b', 'c']);
  assert.deepEqual(m.getIn(doc, ['name']), { start: 8, end: 15 });
});
