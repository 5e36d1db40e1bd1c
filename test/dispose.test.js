'use strict';

// Package[Symbol.dispose](): the same on every backend. Afterwards every
// member throws one InvalidArg error; disposing twice does nothing; natively
// the caller's buffer is no longer held, under WebAssembly the copy is freed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Package, backend } = require('..');

const skip = typeof Symbol.dispose === 'symbol' ? false : 'Symbol.dispose needs Node.js 18.18 or later';
const DOC = Buffer.from(
  '{"name":"d","description":"x","readme":"r","repository":"git://r","maintainers":[{"name":"m"}],' +
    '"dist-tags":{"latest":"1.0.0"},"time":{"1.0.0":"2020-01-01T00:00:00.000Z"},"versions":{"1.0.0":{"name":"d","version":"1.0.0"}}}',
);
const DISPOSED = { code: 'InvalidArg', message: 'The Package was disposed: it no longer holds its bytes' };

// The arguments of each method that takes any; a new member taking
// arguments needs a row here (the test below fails without one).
const ARGS = { diff: [['1.0.0']], getInPosition: [['name']], getVersion: ['1.0.0'], manifest: ['1.0.0'], pickManifest: ['latest'], applyEdits: [[]] };
// close() is the release itself, under the name every host has.
const MEMBERS = Object.getOwnPropertyNames(Package.prototype).filter((n) => n !== 'constructor' && n !== 'close');

function use(pkg, name) {
  const d = Object.getOwnPropertyDescriptor(Package.prototype, name);
  return d.get ? d.get.call(pkg) : d.value.apply(pkg, ARGS[name] ?? []);
}

function assertDisposed(pkg, label) {
  for (const name of MEMBERS) {
    assert.throws(() => use(pkg, name), (e) => {
      assert.equal(Object.getPrototypeOf(e), Error.prototype, `${label}: ${name}`);
      assert.deepEqual({ code: e.code, message: e.message }, DISPOSED, `${label}: ${name}`);
      return true;
    });
  }
}

test('after dispose every member throws the same error; disposing twice does nothing', { skip }, () => {
  assert.ok(MEMBERS.length >= 16);
  const fresh = () => new Package(new Uint8Array(DOC));
  // How a Package comes to be disposed, and what it went through before.
  const cases = [
    ['plain', fresh],
    ['frozen', () => Object.freeze(fresh())],
    ['a subclass', () => new (class extends Package {})(new Uint8Array(DOC))],
    ['its buffer transferred first', () => {
      const view = new Uint8Array(DOC);
      const pkg = new Package(view);
      structuredClone(view.buffer, { transfer: [view.buffer] });
      return pkg;
    }],
  ];
  for (const [label, make] of cases) {
    const pkg = make();
    const before = MEMBERS.map((name) => {
      try {
        return use(pkg, name);
      } catch (e) {
        // Only a transferred buffer may fail, and only as gone (natively).
        assert.match(e.message, /^The bytes of this Package are gone/, `${label}: ${name}`);
        return e.code;
      }
    });
    if (label === 'plain') assert.equal(before[MEMBERS.indexOf('name')], 'd');
    assert.equal(pkg[Symbol.dispose](), undefined);
    assertDisposed(pkg, label);
    assert.equal(pkg[Symbol.dispose](), undefined);
    assertDisposed(pkg, `${label}, twice`);
  }
  const closed = fresh();
  assert.equal(closed.close(), undefined);
  assertDisposed(closed, 'closed');
  assert.equal(closed.close(), undefined);
  // Other Packages are untouched.
  const a = fresh();
  const b = fresh();
  a[Symbol.dispose]();
  assert.equal(b.name, 'd');
  assert.deepEqual(b.getInPosition(['name']), [8, 11]);
});

// Converting a list can run the caller's code, which may dispose of the
// Package; the bytes are read after it, so the member says so.
test('disposed while a member reads its arguments: the member throws that', { skip }, () => {
  for (const name of ['getInPosition', 'diff']) {
    const pkg = new Package(new Uint8Array(DOC));
    const list = ['x'];
    Object.defineProperty(list, 0, {
      get() {
        pkg[Symbol.dispose]();
        return 'name';
      },
    });
    assert.throws(() => pkg[name](list), DISPOSED, name);
  }
});

test('`using` disposes at the end of the block, also when it throws', {
  skip: skip || (() => {
    try {
      new Function('{ using x = null; }');  
      return false;
    } catch {
      return '`using` declarations need Node.js 24 or later';
    }
  })(),
}, () => {
   
  const run = new Function('Package', 'bytes', 'fail', `
    let kept;
    try {
      using pkg = new Package(bytes);
      kept = pkg;
      if (pkg.name !== 'd') throw new Error('not read');
      if (fail) throw new RangeError('in the block');
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
    }
    return kept;`);
  for (const fail of [false, true]) {
    const kept = run(Package, new Uint8Array(DOC), fail);
    assert.throws(() => kept.name, DISPOSED);
  }
});

// In a child process with --expose-gc: a WeakRef on the caller's view of a
// disposed Package, and of one that is not, with both Packages alive.
const COLLECT = `
  const { Package, backend } = require('.');
  const bytes = ${JSON.stringify(DOC.toString())};
  function make(dispose) {
    const view = new TextEncoder().encode(bytes);
    const pkg = new Package(view);
    if (dispose) pkg[Symbol.dispose]();
    return { pkg, ref: new WeakRef(view) };
  }
  (async () => {
    const disposed = make(true);
    const kept = make(false);
    for (let i = 0; i < 4; i++) {
      await new Promise(setImmediate);
      global.gc();
    }
    let code;
    try { disposed.pkg.name; } catch (e) { code = e.code; }
    console.log(JSON.stringify({ backend, disposed: disposed.ref.deref() === undefined, kept: kept.ref.deref() !== undefined, name: kept.pkg.name, code }));
  })();
`;

test('a disposed Package no longer holds the caller\'s buffer', { skip }, () => {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', COLLECT], { cwd: path.join(__dirname, '..'), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.equal(out.backend, backend);
  assert.equal(out.disposed, true);
  assert.equal(out.name, 'd');
  assert.equal(out.code, 'InvalidArg');
  // A live Package holds the view until it is disposed (under WebAssembly
  // too, to copy it in again should its copy be evicted).
  assert.equal(out.kept, true);
});
