'use strict';

// The WebAssembly build beside the native one, whichever the suite runs
// through: the loader's choice, the same answers from both, its own copy of
// the bytes, and the emnapi behaviours that its loader works around (pinned
// on a probe module without the workarounds, so that an emnapi upgrade that
// changes one fails here and the workaround can go).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fixtures, prng, resizeSkip } = require('./helpers');
const { write, randomText } = require('./jsonwrite');

const root = path.join(__dirname, '..');

// Builds a module with its script; a reason to skip when the toolchain is missing.
function build(script) {
  const r = spawnSync('bash', [path.join(root, script)], { cwd: root, encoding: 'utf8' });
  if (r.status === 2) return `no WebAssembly toolchain: ${r.stderr.trim()}`;
  assert.equal(r.status, 0, `${script} failed:\n${r.stdout}${r.stderr}`);
  return false;
}

const skip = build('wasm/build.sh');
const probeSkip = skip || build('test/wasm/probe.sh');
const wasmLoader = skip ? null : require('../lib/wasm');
const wasm = skip ? null : wasmLoader.load();
const nativeSkip = (() => {
  try {
    require('node-gyp-build')(root);
    return false;
  } catch (error) {
    return `no native build: ${error.message}`;
  }
})();
const native = nativeSkip ? null : require('node-gyp-build')(root);

function outcome(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { error: e.message, code: e.code, plain: Object.getPrototypeOf(e) === Error.prototype };
  }
}

function node(args, env) {
  const r = spawnSync(process.execPath, args, { cwd: root, encoding: 'utf8', env: { ...process.env, ...env } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

test('the loader: one module for every entry, PKGDOC_WASM=1 forces WebAssembly, backend says which', { skip }, () => {
  const script = "const p = require('.'); const b = require('./lib/binding'); console.log(p.backend, b.backend, p.Package === b.exports.Package)";
  assert.equal(node(['-e', script], { PKGDOC_WASM: '1' }), 'wasm wasm true');
  if (!nativeSkip) assert.equal(node(['-e', script], { PKGDOC_WASM: '' }), 'native native true');
  // lib/edit.js uses the same loaded module: a Package of the entry is one of its own.
  const edit = "const p = require('.'); const { setProperty } = require('./lib/edit'); console.log(setProperty(Buffer.from('{}'), ['a'], '1').toString(), p.backend)";
  assert.equal(node(['-e', edit], { PKGDOC_WASM: '1' }), '{"a":1} wasm');
});

test('native and WebAssembly give the same answers over every fixture', { skip: skip || nativeSkip }, () => {
  for (const [name, bytes] of fixtures()) {
    const doc = JSON.parse(bytes.toString());
    const paths = [['name'], ['dist-tags', 'latest'], ['versions', Object.keys(doc.versions).at(-1), 'dist'], ['nope']];
    for (const keys of paths) {
      for (const fn of ['getIn', 'hasIn', 'detectSetPropertyPosition', 'detectDeletePropertyPosition']) {
        assert.deepEqual(outcome(() => wasm[fn](bytes, keys)), outcome(() => native[fn](bytes, keys)), `${name} ${fn} ${keys}`);
      }
    }
    const [w, n] = [new wasm.Package(bytes), new native.Package(bytes)];
    const versions = Object.keys(doc.versions);
    for (const read of [
      (p) => [p.name, p.description, p.readme, p.distTags, p.time, p.isUnpublished],
      (p) => [p.maintainers, p.repository, p.readmePosition, p.getLatestVersion()],
      (p) => p.versions,
      (p) => p.getMetaInfo(),
      (p) => p.diff(versions.slice(1).concat(['0.0.0-none'])),
      (p) => p.getInPosition(['versions', versions[0]]),
    ]) {
      assert.deepEqual(outcome(() => read(w)), outcome(() => read(n)), name);
    }
  }
  // And the errors, code and message alike.
  for (const text of ['', '{"a":1} x', '{"a":01}', '{"a":"\\x"}', '[1,]', '{"a":1,}', Buffer.from([0x7b, 0xff, 0x7d])]) {
    const bytes = Buffer.from(text);
    assert.deepEqual(outcome(() => new wasm.Package(bytes)), outcome(() => new native.Package(bytes)));
    assert.deepEqual(outcome(() => wasm.getIn(bytes, ['a'])), outcome(() => native.getIn(bytes, ['a'])));
  }
});

test('a WebAssembly Package keeps its own copy: detach, resize and writes after construction do not reach it', { skip }, () => {
  const text = Buffer.from('  {"name":"own","readme":"r","versions":{"1.0.0":{}}}');
  const answers = (p) => [p.name, p.readme, p.readmePosition, p.getInPosition(['versions']), p.getMetaInfo().versionKeys];
  const expected = answers(new wasm.Package(text));
  const changes = [
    ['written over', () => new Uint8Array(text), (v) => v.fill(0x20)],
    ['detached', () => new Uint8Array(text), (v) => structuredClone(v.buffer, { transfer: [v.buffer] })],
    ['resized to zero', () => {
      const v = new Uint8Array(new ArrayBuffer(text.length, { maxByteLength: 4 * text.length }));
      v.set(text);
      return v;
    }, (v) => v.buffer.resize(0)],
    ['grown and filled', () => {
      const v = new Uint8Array(new ArrayBuffer(text.length, { maxByteLength: 4 * text.length }));
      v.set(text);
      return v;
    }, (v) => {
      v.buffer.resize(4 * text.length);
      v.fill(0x5b);
    }],
    ['shared, grown', () => {
      const v = new Uint8Array(new SharedArrayBuffer(text.length, { maxByteLength: 4 * text.length }));
      v.set(text);
      return v;
    }, (v) => v.buffer.grow(4 * text.length)],
  ];
  for (const [label, make, change] of resizeSkip ? changes.slice(0, 2) : changes) {
    const view = make();
    const pkg = new wasm.Package(view);
    change(view);
    assert.deepEqual(answers(pkg), expected, label);
  }
});

test('resizable and shared buffers that grew between calls are read whole, and Packages stay apart', { skip: skip || resizeSkip }, () => {
  // emnapi would copy a buffer that grew since its first copy into the old,
  // smaller block; the loader copies every argument itself.
  const buffer = new ArrayBuffer(8, { maxByteLength: 1 << 16 });
  const view = new Uint8Array(buffer);
  view.set(Buffer.from('{"a":1} '));
  const first = new wasm.Package(view);
  assert.deepEqual(wasm.getIn(view, ['a']), { start: 5, end: 6 });
  const big = Buffer.from(JSON.stringify({ a: 'x'.repeat(4000), name: 'grown' }));
  buffer.resize(big.length);
  view.set(big);
  const others = Array.from({ length: 20 }, (_, i) => new wasm.Package(Buffer.from(`{"name":"p${i}"}`)));
  assert.deepEqual(wasm.getIn(view, ['name']), { start: big.length - 8, end: big.length - 1 });
  assert.equal(new wasm.Package(view).name, 'grown');
  assert.deepEqual(others.map((p) => p.name), others.map((_, i) => `p${i}`));
  assert.deepEqual(first.getInPosition(['a']), [5, 6]);
  const shared = new Uint8Array(new SharedArrayBuffer(16, { maxByteLength: 1 << 16 }));
  shared.set(Buffer.from('{"name":"sab"}'));
  assert.equal(new wasm.Package(shared.subarray(0, 14)).name, 'sab');
});

test('the module needs only the WASI calls that the loader supplies', { skip }, () => {
  const module = new WebAssembly.Module(fs.readFileSync(wasmLoader.file));
  const wasi = WebAssembly.Module.imports(module).filter((i) => i.module === 'wasi_snapshot_preview1').map((i) => i.name);
  const state = {};
  const options = require('../lib/wasm-core').napiOptions(require('@emnapi/runtime'), state, () => {});
  const supplied = Object.keys(options.overwriteImports({ napi: {}, env: {}, emnapi: {} }).wasi_snapshot_preview1);
  assert.deepEqual(wasi.filter((name) => !supplied.includes(name)), []);
  // random_get (the seed of the hash maps) fills the whole range, past the
  // 64 KiB that getRandomValues takes at a time.
  state.memory = new WebAssembly.Memory({ initial: 3 });
  const calls = [];
  const shim = require('../lib/wasm-core').napiOptions(require('@emnapi/runtime'), state, (b) => {
    calls.push(b.length);
    b.fill(7);
  }).overwriteImports({ napi: {} }).wasi_snapshot_preview1;
  assert.equal(shim.random_get(16, 70000), 0);
  assert.deepEqual(calls, [65536, 70000 - 65536]);
  const filled = new Uint8Array(state.memory.buffer);
  assert.deepEqual([filled[15], filled[16], filled[16 + 69999], filled[16 + 70000]], [0, 7, 7, 0]);
});

test('emnapi as pinned: the workarounds are still needed, and they work', { skip: probeSkip || resizeSkip }, () => {
  const bytes = fs.readFileSync(path.join(root, 'build-wasm', 'probe.wasm'));
  const plain = wasmLoader.instantiate(bytes, { mend: false });
  const mended = wasmLoader.instantiate(bytes);
  const memory = () => new Uint8Array(plain.state.memory.buffer);

  // A Latin-1 string with a length ends at the first NUL (so the build makes
  // strings from UTF-8 only).
  assert.equal(plain.raw.latin1(), 'a');
  // A lone surrogate is encoded as half of a pair with the next character;
  // Node.js writes U+FFFD. The loader mends it.
  assert.equal(plain.raw.utf8Hex('\ud800a'), 'f09081a1');
  assert.equal(mended.raw.utf8Hex('\ud800a'), 'efbfbd61');
  assert.equal(mended.raw.utf8Hex('\udc00'), 'efbfbd');
  assert.equal(mended.raw.utf8Hex('\ud83d\ude00'), 'f09f9880');
  // A Proxy of an array is an array to emnapi, not to Node.js; the loader
  // asks about a plain object instead where the host tells Proxies.
  const proxy = new Proxy(['a'], {});
  assert.equal(plain.raw.isArray(proxy), true);
  assert.equal(mended.raw.isArray(proxy), false);
  assert.equal(mended.raw.isArray(['a']), true);
  // A DataView fails with generic_failure (9), where Node.js says invalid_arg (1).
  assert.equal(plain.raw.infoStatus(new DataView(new ArrayBuffer(4))), 9);
  assert.equal(plain.raw.infoStatus({}), 1);

  // The bytes of a view outside wasm memory are copied in on every call.
  const view = Buffer.from('abcd');
  const at = plain.raw.address(view);
  assert.notEqual(at, 0);
  view[0] = 0x7a;
  assert.equal(plain.raw.address(view), at);
  assert.equal(memory()[at], 0x7a, 'copied again');

  // A resizable buffer that grew is copied again into its first, smaller
  // block: emnapi writes past it (the probe's heap is corrupt from here on).
  const buffer = new ArrayBuffer(8, { maxByteLength: 256 });
  const grows = new Uint8Array(buffer);
  const first = plain.raw.address(grows);
  buffer.resize(256);
  grows.fill(0x41);
  assert.equal(plain.raw.address(grows), first, 'the old block again');
  assert.ok(memory().subarray(first, first + 256).every((b) => b === 0x41), 'written past the block');
});

// Costs rather than answers, pinned the same way: emnapi's queue of
// finalisers is an array searched from the front, each tagged object gets a
// tag array of its own, and what it knows of objects is in a weak map; the
// loader's environment has a queue of constant steps, its Packages share
// their tag, and it keeps what it knows of an object on the object.
test('emnapi as pinned: its finaliser queue, type tags and bindings, and what the loader makes of them', { skip }, () => {
  const { envStore } = require('@emnapi/runtime').getDefaultContext();
  const newest = () => envStore._values.filter(Boolean).at(-1);
  const bytes = fs.readFileSync(wasmLoader.file);
  const core = require('../lib/wasm-core');
  const plain = wasmLoader.instantiate(bytes, { mend: false });
  const plainEnv = newest();
  const mended = wasmLoader.instantiate(bytes);
  const mendedEnv = newest();
  assert.ok(Array.isArray(plainEnv.pendingFinalizers));
  assert.ok(!Array.isArray(mendedEnv.pendingFinalizers));
  const doc = Buffer.from('{"name":"t"}');
  const tags = (m, env) => [new m.Package(doc), new m.Package(doc)].map((pkg) => env.getObjectBinding(pkg).tag);
  const [a, b] = tags(core.wrapExports(plain.raw, plain.state), plainEnv);
  assert.notEqual(a, b);
  assert.deepEqual(a, b);
  const [c, d] = tags(core.wrapExports(mended.raw, mended.state), mendedEnv);
  assert.equal(c, d);
  assert.deepEqual(c, a);
  // And the tag is checked alike: a Package answers, any other `this` is refused.
  const checks = (m) => {
    const { Package } = core.wrapExports(m.raw, m.state);
    const name = Object.getOwnPropertyDescriptor(Package.prototype, 'name').get;
    return [new Package(doc), {}, Object.create(Package.prototype)].map((self) => {
      try {
        return name.call(self);
      } catch (error) {
        return `${error.code}: ${error.message}`;
      }
    });
  };
  const checked = checks(plain);
  assert.equal(checked[0], 't');
  assert.notEqual(checked[1], checked[0]);
  assert.deepEqual(checks(mended), checked);
  // What emnapi knows of an object: in a weak map, or in a field of the
  // object; either way one binding per object, whatever the object.
  assert.ok(plainEnv._bindingMap instanceof WeakMap);
  assert.ok(!(mendedEnv._bindingMap instanceof WeakMap));
  for (const object of [{}, Object.freeze({}), globalThis, new Proxy({}, {}), () => {}]) {
    const binding = mendedEnv.getObjectBinding(object);
    assert.equal(mendedEnv.getObjectBinding(object), binding);
    assert.notEqual(plainEnv.getObjectBinding(object), binding);
  }
  // The queue keeps order and membership as the array did.
  const queue = mendedEnv.pendingFinalizers;
  const [x, y, z] = [{}, {}, {}];
  for (const f of [x, y, z, x]) if (queue.indexOf(f) === -1) queue.push(f);
  queue.splice(queue.indexOf(y), 1);
  assert.equal(queue.length, 2);
  assert.deepEqual([queue.shift(), queue.shift(), queue.shift(), queue.length], [x, z, undefined, 0]);
});

// For their cost, the loader answers some host calls itself: a property by
// an ASCII name (kept by the name's address, while the bytes there stay the
// same), the place of a view of wasm memory, a callback's arguments (given
// fewer than asked for, too) and a value's type. Each answers as emnapi does.
test('the host calls the loader answers itself answer as emnapi does', { skip: probeSkip }, () => {
  const bytes = fs.readFileSync(path.join(root, 'build-wasm', 'probe.wasm'));
  const plain = wasmLoader.instantiate(bytes, { mend: false });
  const mended = wasmLoader.instantiate(bytes);
  const object = { version: 'v', versio: 'w', a: 1, é: 2, '': 3, versions: 4 };
  const names = ['version', 'versio', 'version', 'a', 'é', '', 'versions', 'x'.repeat(60), 'constructor', 'version'];
  const named = ({ raw }) => [
    ...names.map((name) => raw.named(object, name)),
    raw.named('text', 'length'),
    raw.named(7, 'toFixed'),
    (() => {
      try {
        return raw.named(null, 'a');
      } catch (error) {
        return `${error.name}: ${error.message}`;
      }
    })(),
  ];
  const answers = named(plain);
  assert.deepEqual(answers.slice(0, 7), ['v', 'w', 'v', 1, 2, 3, 4]);
  assert.deepEqual(named(mended), answers);

  const views = ({ raw, state }) => {
    const memory = state.memory.buffer;
    const cases = [
      new Uint8Array(memory, 64, 8),
      new Uint8Array(memory, 0, 0),
      new Uint8Array(memory, 100),
      new Int8Array(memory, 64, 8),
      new Uint16Array(memory, 64, 4),
      new DataView(memory, 64, 4),
      {},
    ];
    return [...cases.map((value) => raw.viewInfo(value, memory)), raw.viewInfo(cases[0])];
  };
  const places = views(plain);
  assert.deepEqual(places[0], [0, 1, 8, 64, 64, 1]);
  assert.deepEqual(views(mended), places);
  assert.deepEqual(places.at(-1), [0, 1, 8, 64, 64, 0]);

  const values = [1, 1n, 's', () => {}, {}, [], true, undefined, Symbol('s'), null, new Uint8Array(1)];
  const types = ({ raw }) => values.map((value) => raw.typeOf(value));
  assert.deepEqual(types(plain), [3, 9, 4, 7, 6, 6, 2, 0, 5, 1, 6]);
  assert.deepEqual(types(mended), types(plain));
});

test('the loader passes PKGDOC_SIMD, and nothing else, to the module', { skip: probeSkip }, () => {
  const bytes = fs.readFileSync(path.join(root, 'build-wasm', 'probe.wasm'));
  const withLevel = wasmLoader.instantiate(bytes, { environ: { PKGDOC_SIMD: 'scalar', HOME: undefined } }).raw;
  assert.equal(withLevel.env('PKGDOC_SIMD'), 'scalar');
  assert.equal(withLevel.env('HOME'), null);
  const two = wasmLoader.instantiate(bytes, { environ: { A: 'é=1', B: '' } }).raw;
  assert.deepEqual([two.env('A'), two.env('B'), two.env('PKGDOC_SIMD')], ['é=1', '', null]);
});

// The simd128 kernels against the scalar ones, in two instances of the
// module: random documents with long strings, escapes and whitespace runs
// across 64-byte blocks, whole and with bytes damaged.
test('the simd128 kernels answer as the scalar ones', { skip }, () => {
  const scalar = wasmLoader.load({ environ: { PKGDOC_SIMD: 'scalar' } });
  const vector = wasmLoader.load({ environ: {} });
  const rnd = prng(128);
  const damage = Buffer.from('{}[]":,\\ \n\t0123456789-.eEtrufalsn\x00\x1f\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xff\xc0');
  const text = () => randomText(rnd, 1 + rnd.int(90)) + (rnd() < 0.3 ? ' '.repeat(rnd.int(140)) : '');
  const read = (m, bytes) => {
    const p = new m.Package(bytes);
    return [p.name, p.readme, p.distTags, p.time, p.versions, p.getMetaInfo(), p.diff(['1.0.0', 'x']), p.readmePosition];
  };
  for (let round = 0; round < 600; round++) {
    const versions = { members: Array.from({ length: rnd.int(5) }, (_, i) => [`1.0.${i}`, { members: [['name', text()], ['version', `1.0.${i}`], ['description', text()]] }]) };
    const doc = { members: [['name', text()], ['readme', text()], ['dist-tags', { members: [['latest', '1.0.0']] }], ['time', { members: [['1.0.0', text()]] }], ['versions', versions]] };
    const bytes = Buffer.from(write(doc, rnd));
    if (round % 2) {
      for (let i = 1 + rnd.int(4); i > 0; i--) bytes[rnd.int(bytes.length)] = damage[rnd.int(damage.length)];
    }
    const label = `round ${round}: ${JSON.stringify(bytes.toString('latin1'))}`;
    assert.deepEqual(outcome(() => read(vector, bytes)), outcome(() => read(scalar, bytes)), label);
    for (const keys of [['readme'], ['versions', '1.0.0', 'description'], ['time', '1.0.0']]) {
      assert.deepEqual(outcome(() => vector.getIn(bytes, keys)), outcome(() => scalar.getIn(bytes, keys)), label);
    }
  }
});

// Validation checks the UTF-8 of a batch of 8 KB after an all-ASCII one at
// the batch's end, after a non-ASCII one block by block; sequences valid
// or not at batch edges, after either, and cut off at the end.
test('the simd128 kernels find UTF-8 faults across batches as the scalar ones', { skip }, () => {
  const scalar = wasmLoader.load({ environ: { PKGDOC_SIMD: 'scalar' } });
  const vector = wasmLoader.load({ environ: {} });
  const batch = 8192;
  const base = Buffer.from(`{"k":"${'x'.repeat(3 * batch)}"}`);
  const pieces = ['c3a9', 'f09f9880', '80', 'c3', 'eda080', 'f09f98'].map((h) => Buffer.from(h, 'hex'));
  let faults = 0;
  for (const before of [false, true]) {
    for (const edge of [batch, 2 * batch, 2 * batch + 320, base.length]) {
      for (let at = edge - 4; at <= edge + 3 && at < base.length; at++) {
        for (const piece of pieces) {
          const bytes = Buffer.from(base);
          if (before) Buffer.from('c3a9', 'hex').copy(bytes, edge - batch / 2);
          piece.copy(bytes, at);
          const got = outcome(() => new vector.Package(bytes).name);
          assert.deepEqual(got, outcome(() => new scalar.Package(bytes).name), `${piece.toString('hex')} at ${at}${before ? ' after non-ASCII' : ''}`);
          if (got.error && got.error.startsWith('Invalid UTF-8')) faults++;
        }
      }
    }
  }
  assert.ok(faults > 100, `${faults} UTF-8 faults`);
});

test('after a trap nothing enters the module again, and the module is told to stop', () => {
  // A module whose getIn traps once, as a failed allocation does.
  const calls = [];
  const memory = new WebAssembly.Memory({ initial: 1 });
  const state = {
    memory,
    exports: {
      pkgdoc_input: (n) => (calls.push(['input', n]), 64),
      pkgdoc_input_release: () => calls.push(['release']),
      pkgdoc_stop: () => calls.push(['stop']),
    },
  };
  class Package {}
  const raw = {
    getIn: function getIn() {
      calls.push(['getIn']);
      throw new WebAssembly.RuntimeError('unreachable');
    },
    hasIn: function hasIn() {
      calls.push(['hasIn']);
      return true;
    },
    Package,
  };
  const m = require('../lib/wasm-core').wrapExports(raw, state);
  const stopped = {
    code: 'GenericFailure',
    message: 'The WebAssembly module stopped after a fault (unreachable); load it again in a new thread',
  };
  assert.throws(() => m.getIn(Buffer.from('{}'), ['a']), stopped);
  assert.throws(() => m.hasIn(Buffer.from('{}'), ['a']), stopped);
  assert.throws(() => new m.Package(Buffer.from('{}')), stopped);
  assert.deepEqual(calls, [['input', 2], ['getIn'], ['stop']]);
  // Other errors pass through and stop nothing.
  const fine = require('../lib/wasm-core').wrapExports({ ...raw, getIn: () => { throw new TypeError('x'); } }, {
    ...state,
    exports: { ...state.exports, pkgdoc_stop: () => assert.fail('stopped') },
  });
  assert.throws(() => fine.getIn(Buffer.from('{}'), ['a']), TypeError);
  assert.equal(fine.hasIn(Buffer.from('{}'), ['a']), true);
});

test('emnapi versions: the static library and the runtime packages are one release', { skip }, () => {
  const version = (name) => JSON.parse(fs.readFileSync(path.join(root, 'node_modules', name, 'package.json'), 'utf8')).version;
  assert.equal(version('@emnapi/core'), version('emnapi'));
  assert.equal(version('@emnapi/runtime'), version('emnapi'));
});

// A batch script's synchronous loop: a Package over a 10 MB document per
// iteration, a thousand times, each disposed of, which frees its copy at
// once (test/wasm_copies.test.js has the loop that keeps them all). After
// memory runs out, the next call works. In a child process, for its peak
// resident memory.
const LOOP = `
  const assert = require('node:assert/strict');
  const { Package, backend } = require('.');
  assert.equal(backend, 'wasm');
  const doc = Buffer.from(JSON.stringify({ name: 'big', readme: 'r'.repeat(10 << 20), versions: { '1.0.0': { name: 'big' } } }));
  for (let i = 0; i < 1000; i++) {
    const pkg = new Package(doc);
    assert.equal(pkg.name, 'big');
    pkg[Symbol.dispose]();
  }
  const pkg = new Package(doc);
  pkg[Symbol.dispose]();
  pkg[Symbol.dispose]();
  assert.throws(() => pkg.name, { code: 'InvalidArg', message: 'The Package was disposed: it no longer holds its bytes' });
  assert.throws(() => pkg.diff([]), { code: 'InvalidArg' });
  // More than wasm memory holds fails cleanly, and the module goes on.
  assert.throws(() => new Package(Buffer.alloc(2 ** 32 - 2)), { code: 'GenericFailure', message: 'Out of memory' });
  assert.equal(new Package(doc).name, 'big');
  console.log(process.resourceUsage().maxRSS);
`;

test('a synchronous loop of large Packages, each disposed of, keeps memory bounded', { skip: skip || (typeof Symbol.dispose !== 'symbol' && 'Symbol.dispose needs Node.js 18.18 or later') }, () => {
  const r = spawnSync(process.execPath, ['-e', LOOP], { cwd: root, env: { ...process.env, PKGDOC_WASM: '1' }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const peak = Number(r.stdout.trim()) / 1024;
  // A sanitizer's quarantine of freed memory adds its own size.
  const quarantine = /asan/.test(process.env.LD_PRELOAD || '') ? 300 : 0;
  assert.ok(peak < 512 + quarantine, `peak resident memory ${peak.toFixed(0)} MiB`);
});

// Disposing of a Package frees all it holds in wasm memory: the copy and the
// index of versions its first pick made. Each cycle kept the index (about
// 0.2 KB a version), so that a synchronous loop over a large document ran
// out of wasm memory.
test('pick then dispose, again and again: wasm memory stays as it was', { skip }, () => {
  const { raw, state } = wasmLoader.instantiate(fs.readFileSync(wasmLoader.file));
  const { Package } = require('../lib/wasm-core').wrapExports(raw, state);
  const versions = {};
  for (let i = 0; i < 3000; i++) versions[`1.${i}.0-beta.${i}`] = { name: 'x', version: `1.${i}.0-beta.${i}` };
  const doc = Buffer.from(JSON.stringify({ name: 'x', 'dist-tags': { latest: '1.0.0-beta.0' }, versions }));
  const cycle = () => {
    const pkg = new Package(doc);
    assert.equal(pkg.pickManifest('*').version, '1.0.0-beta.0');
    pkg[Symbol.dispose]();
  };
  cycle();
  const size = state.memory.buffer.byteLength;
  for (let i = 0; i < 40; i++) cycle();
  assert.equal(state.memory.buffer.byteLength, size);
});

// A result is written in wasm memory and copied out, and the block freed at
// once: made in place, each stayed until its view was collected, so that a
// synchronous loop grew the memory by every result it made.
test('Buffer results leave nothing behind in wasm memory', { skip }, () => {
  const { raw, state } = wasmLoader.instantiate(fs.readFileSync(wasmLoader.file));
  const { Package } = require('../lib/wasm-core').wrapExports(raw, state);
  const react = fixtures().find(([name]) => name === 'react')[1];
  const pkg = new Package(react);
  // The native method behind pkg.applyEdits, given an empty list (a word of
  // flags and a count of 0): a copy of the text.
  const noEdits = new Uint8Array(8);
  const round = () => [pkg.abbreviate(), pkg.transform(), pkg.applyEdits(noEdits)];
  round();
  const size = state.memory.buffer.byteLength;
  for (let i = 0; i < 50; i++) {
    for (const result of round()) assert.notEqual(result.buffer, state.memory.buffer);
  }
  assert.equal(state.memory.buffer.byteLength, size);
});
