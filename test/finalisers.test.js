'use strict';

// Every native package is released: each finaliser runs (counted by the
// host-fault build), and memory stays flat over a million constructions.
// Both run in a child process with --expose-gc.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');
const { faultBuild } = require('./builds');

const tick = () => new Promise(setImmediate);

async function settle(done) {
  for (let i = 0; i < 200 && !done(); i++) {
    global.gc();
    await tick();
  }
}

// Packages made and dropped, picked ones held by their manifest,
// constructions that fail after the wrap, and a worker terminated while it
// makes Packages: every one is finalised.
async function countFinalisers(addon) {
  const m = require(addon);
  const bytes = Buffer.from('{"name":"x","versions":{}}');
  for (let i = 0; i < 20000; i++) new m.Package(i % 2 ? bytes : new Uint8Array(bytes));
  // A Package keeps the manifests its picks gave; one given a property that
  // holds its Package goes with it.
  const picked = Buffer.from('{"name":"x","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"name":"x"}}}');
  for (let i = 0; i < 2000; i++) {
    const pkg = new m.Package(picked);
    pkg.pickManifest('latest').owner = pkg;
  }

  // The last host call of a construction tags the wrapped object; failing it
  // throws, and the finaliser still owns the native package.
  m.__fault(0);
  new m.Package(bytes);  
  const last = m.__fault(0);
  let failed = 0;
  for (let i = 0; i < 100; i++) {
    m.__fault(last, 9);
    try {
      new m.Package(bytes);  
    } catch (e) {
      if (e.message === 'Failed to initialize class `constructor`') failed++;
    }
    m.__fault(0);
  }

  const code = `
    const { parentPort, workerData } = require('worker_threads');
    const m = require(workerData);
    const b = Buffer.from('{"a":1}');
    const keep = [];
    for (let i = 0; ; i++) {
      keep.push(new m.Package(b));
      if (i === 5000) parentPort.postMessage('busy');
    }`;
  const worker = new Worker(code, { eval: true, workerData: addon });
  await new Promise((resolve) => worker.once('message', resolve));
  await worker.terminate();

  await settle(() => {
    const [attached, finalised] = m.__packages();
    return attached === finalised;
  });
  const [attached, finalised] = m.__packages();
  return { attached, finalised, failed };
}

// RSS after a warm-up, then after a million more constructions, each over a
// fresh view (so a leaked reference would keep its bytes too).
async function measureMemory() {
  const { Package } = require('..');
  const doc = Buffer.from(`{"name":"p","readme":"${'r'.repeat(200)}","versions":{"1.0.0":{"name":"p"}}}`);
  async function construct(n) {
    for (let i = 0; i < n; i++) {
      new Package(new Uint8Array(doc));  
      if (i % 20000 === 19999) {
        global.gc();
        await tick();
      }
    }
    for (let i = 0; i < 5; i++) {
      global.gc();
      await tick();
    }
  }
  await construct(100000);
  const before = process.memoryUsage().rss;
  await construct(1000000);
  const after = process.memoryUsage().rss;
  return { before, after };
}

// The loop of a batch script: a large document per iteration, a Package
// over it, dropped, and a collection. The host must free each buffer in the
// collection that finds its Package dead, not only once finalisers have run
// on a later turn of the event loop. Also: a Package whose caller dropped
// the view keeps its bytes.
async function measureBuffers() {
  const { Package } = require('..');
  const size = 32 << 20;
  let peak = 0;
  for (let i = 0; i < 60; i++) {
    const b = Buffer.alloc(size, ' ');
    b[0] = 0x7b;
    b[1] = 0x7d;
    new Package(b);  
    global.gc();
    peak = Math.max(peak, process.memoryUsage().arrayBuffers);
  }
  const text = '{"name":"kept","versions":{"1.0.0":{"name":"kept"}}}';
  const pkg = new Package(new Uint8Array(Buffer.from(text)));
  for (let i = 0; i < 5; i++) global.gc();
  const kept = { name: pkg.name, added: pkg.diff([]).addedVersions, keys: Object.keys(pkg), json: JSON.stringify(pkg) };
  // Once the synchronous run has ended.
  await new Promise((resolve) => setImmediate(resolve));
  for (let i = 0; i < 3; i++) global.gc();
  await new Promise((resolve) => setImmediate(resolve));
  return { peak, after: process.memoryUsage().arrayBuffers, size, kept };
}

// The engine's count of external memory (as the host-fault build reads it)
// around the life of a pick index: made by the first pick, freed by dispose
// or by the finaliser of a Package dropped with it.
async function measureIndex(addon) {
  const m = require(addon);
  const versions = {};
  for (let i = 0; i < 3000; i++) versions[`1.${i}.0-beta.${i}`] = { name: 'x', version: `1.${i}.0-beta.${i}` };
  const doc = Buffer.from(JSON.stringify({ name: 'x', 'dist-tags': { latest: '1.0.0-beta.0' }, versions }));
  const settled = async () => {
    for (let i = 0; i < 5; i++) {
      global.gc();
      await tick();
    }
    return m.__external();
  };
  const base = await settled();
  const pkg = new m.Package(doc);
  const made = m.__external() - base;
  pkg.pickManifest('*');
  const picked = m.__external() - base;
  pkg.pickManifest('1.5.0-beta.5');
  pkg.manifest('1.7.0-beta.7');
  const again = m.__external() - base;
  pkg[Symbol.dispose]();
  const disposed = m.__external() - base;
  for (let i = 0; i < 20; i++) new m.Package(doc).pickManifest('latest');
  const dropped = m.__external() - base;
  const finalised = (await settled()) - base;
  return { versions: 3000, made, picked, again, disposed, dropped, finalised };
}

function child(...args) {
  const r = spawnSync(process.execPath, ['--expose-gc', __filename, ...args], { encoding: 'utf8' });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

if (require.main === module && process.argv[2] === 'finalisers') {
  countFinalisers(process.argv[3]).then((r) => console.log(JSON.stringify(r)));
} else if (require.main === module && process.argv[2] === 'buffers') {
  measureBuffers().then((r) => console.log(JSON.stringify(r)));
} else if (require.main === module && process.argv[2] === 'index') {
  measureIndex(process.argv[3]).then((r) => console.log(JSON.stringify(r)));
} else if (require.main === module && process.argv[2] === 'memory') {
  measureMemory().then((r) => console.log(JSON.stringify(r)));
} else {
  test('every finaliser runs: dropped Packages, picked ones their manifest holds, failed constructions, a terminated worker', () => {
    const { attached, finalised, failed } = child('finalisers', faultBuild());
    assert.equal(failed, 100);
    assert.ok(attached >= 20000 + 2000 + 100 + 5000, `attached ${attached}`);
    assert.equal(finalised, attached);
  });

  test('a dropped Package lets its buffer go in the same collection', () => {
    const { peak, after, size, kept } = child('buffers');
    // Without a Package the loop peaks at two buffers; holding each until
    // its finaliser ran, it peaked at all sixty. A WebAssembly Package weighs
    // its copy with a buffer of its size, which goes in the same collection
    // too (emnapi's WeakRef held each Package to the end of the synchronous
    // run, and the loop peaked at sixty); the copy in wasm memory waits for
    // the finaliser, after the run.
    assert.ok(peak < 6 * size, `arrayBuffers peaked at ${(peak / 2 ** 20).toFixed(0)} MiB`);
    assert.ok(after < 6 * size, `arrayBuffers stayed at ${(after / 2 ** 20).toFixed(0)} MiB`);
    assert.deepEqual(kept, { name: 'kept', added: [['1.0.0', [35, 50]]], keys: [], json: '{}' });
  });

  test('the engine counts a pick index from the first pick until dispose or the finaliser', { skip: typeof Symbol.dispose === 'symbol' ? false : 'Symbol.dispose needs Node.js 18.18 or later' }, () => {
    const { versions, made, picked, again, disposed, dropped, finalised } = child('index', faultBuild());
    // The index keeps each version's key, span and parsed version: some
    // hundreds of bytes a version, nothing before the first pick, nothing
    // more for later ones.
    assert.equal(made, 0);
    assert.ok(picked > 100 * versions && picked < 2000 * versions, `the index counted as ${picked} bytes`);
    assert.equal(again, picked);
    assert.equal(disposed, 0);
    assert.ok(dropped >= 20 * picked, `20 dropped indexes counted as ${dropped} bytes`);
    assert.equal(finalised, 0);
  });

  test('memory stays flat over a million constructions', () => {
    const { before, after } = child('memory');
    // A leaked native package, reference or view over a million
    // constructions would be hundreds of megabytes. A sanitizer's quarantine
    // of freed memory adds its own size.
    const quarantine = /asan/.test(process.env.LD_PRELOAD || '') ? 300 : 0;
    const grown = (after - before) / 2 ** 20;
    assert.ok(grown < 64 + quarantine, `RSS grew by ${grown.toFixed(1)} MiB`);
  });
}
