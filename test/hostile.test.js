'use strict';

// Hostile values: every export called with each value of a table as every
// argument and as `this`. Each call must return or throw an Error; the table
// runs in a child process, so a crash or an abort fails the test instead of
// taking the runner down.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { otherAddonPath } = require('./builds');

const DOC =
  '{"name":"p","description":"d","readme":"r","repository":{"type":"git","url":"u"},' +
  '"maintainers":[{"name":"m"},5],"dist-tags":{"latest":"1.0.0"},"time":{"1.0.0":"t"},' +
  '"versions":{"1.0.0":{"name":"p","version":"1.0.0","dist":{"tarball":"t","fileCount":1}}}}';

// Thrown by the table's own getters and traps; a call that meets one must
// throw that very object.
class Hostile extends Error {}

// [name, make(ctx)]. ctx.bytes is the bytes argument of the call (or the
// buffer of the Package that `this` is), fresh for every call, so that a
// value may detach or shrink it.
function values(other, Package) {
  const sab = new SharedArrayBuffer(DOC.length);
  new Uint8Array(sab).set(Buffer.from(DOC));
  const thrower = (ctx) => {
    ctx.thrown = new Hostile('hostile');
    throw ctx.thrown;
  };
  const detach = (bytes) => {
    if (bytes.buffer.resizable) bytes.buffer.resize(0);
    else structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
  };
  const withGetter = (get) => (ctx) => {
    const a = ['name'];
    Object.defineProperty(a, 0, { get: () => get(ctx), enumerable: true });
    return a;
  };
  const sparse = [];
  sparse[2 ** 32 - 2] = 'x';
  const table = [
    ['undefined', () => undefined],
    ['null', () => null],
    ['true', () => true],
    ['-0', () => -0],
    ['NaN', () => NaN],
    ['2^53', () => 2 ** 53],
    ['BigInt', () => 12345678901234567890n],
    ['Symbol', () => Symbol('s')],
    ['string', () => 'name'],
    ['string with lone surrogates', () => '\ud800x\udfff'],
    ['empty object', () => ({})],
    ['empty array', () => []],
    ['key path', () => ['name']],
    ['frozen key path', () => Object.freeze(['versions', '1.0.0'])],
    ['key path with lone surrogates', () => ['\ud800', '\udfff']],
    ['huge sparse array', () => sparse],
    ['array with holes', () => [, 'name']], // eslint-disable-line no-sparse-arrays
    ['array of 100000 strings', () => Array.from({ length: 100000 }, (_, i) => `1.0.${i}`)],
    ['array of numbers', () => [1, 2]],
    ['array of Symbol, BigInt and objects', () => [Symbol('k'), 1n, { toString: thrower }]],
    ['array with a throwing getter', withGetter(thrower)],
    ['array with a getter that detaches the bytes', withGetter((ctx) => (detach(ctx.bytes), 'name'))],
    ['array with a getter that throws a non-Error', withGetter(() => {
      // Caught and re-thrown by the table as a Hostile, see call().
      throw 'not an Error';  
    })],
    ['Proxy whose traps throw', (ctx) => new Proxy(['name'], {
      get: () => thrower(ctx),
      has: () => thrower(ctx),
      getPrototypeOf: () => thrower(ctx),
      ownKeys: () => thrower(ctx),
      getOwnPropertyDescriptor: () => thrower(ctx),
    })],
    ['revoked Proxy', () => {
      const { proxy, revoke } = Proxy.revocable(['name'], {});
      revoke();
      return proxy;
    }],
    ['Proxy of an array', () => new Proxy(['name'], {})],
    ['object with a throwing getter', (ctx) => Object.defineProperty({}, 'length', { get: () => thrower(ctx) })],
    ['DataView', () => new DataView(new ArrayBuffer(8))],
    ['Float64Array', () => new Float64Array([1.5, NaN])],
    ['Int8Array', () => new Int8Array(4)],
    ['Uint8ClampedArray', () => new Uint8ClampedArray(4)],
    ['ArrayBuffer', () => new ArrayBuffer(8)],
    ['SharedArrayBuffer view', () => new Uint8Array(sab)],
    ['zero-length view', () => new Uint8Array(0)],
    ['detached view', () => {
      const v = new Uint8Array(Buffer.from(DOC));
      detach(v);
      return v;
    }],
    ['view of a shrunk resizable buffer', () => {
      const b = new ArrayBuffer(DOC.length, { maxByteLength: 4096 });
      const v = new Uint8Array(b, 0, DOC.length);
      v.set(Buffer.from(DOC));
      b.resize(4);
      return v;
    }],
    ['Buffer with the document', () => Buffer.from(DOC)],
    ['subarray with an offset', () => Buffer.from(` ${DOC}  `).subarray(1)],
    ['invalid UTF-8', () => Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d])],
    ['a Package', () => new Package(Buffer.from(DOC))],
    ['Object.create(Package.prototype)', () => Object.create(Package.prototype)],
    ['the class Package', () => Package],
    ['function', () => function f() {}],
    ['array subclass', () => new (class extends Array {})('name')],
    ['Date', () => new Date(0)],
  ];
  if (other) {
    table.push(['object wrapped by another addon', () => other.make(false)]);
    table.push(['object wrapped and tagged by another addon', () => other.make(true)]);
    table.push(['external of another addon', () => other.external()]);
  }
  return table;
}

function runTable() {
  const pkgdoc = require('..');
  const { Package } = pkgdoc;
  const addon = process.argv[3];
  const other = addon ? require(addon) : null;
  const table = values(other, Package);
  const counts = { calls: 0, returned: 0, moduleErrors: 0, hostile: 0, hostErrors: 0 };
  const failures = [];

  // Calls fn(ctx) and classifies the outcome; `expected`, when given, is
  // what the call must return when it does not throw.
  function call(label, ctx, fn, expected) {
    counts.calls++;
    let result;
    try {
      result = fn();
    } catch (e) {
      if (e === 'not an Error') e = ctx.thrown = new Hostile('re-thrown'); // eslint-disable-line no-ex-assign
      if (!(e instanceof Error)) {
        failures.push(`${label}: threw a non-Error ${String(e)}`);
      } else if (e instanceof Hostile) {
        if (e !== ctx.thrown) failures.push(`${label}: threw a Hostile that is not the one thrown`);
        counts.hostile++;
      } else if (typeof e.code === 'string') {
        counts.moduleErrors++;
      } else {
        counts.hostErrors++; // the host's own TypeErrors (`new`)
      }
      return;
    }
    counts.returned++;
    if (expected !== undefined) {
      try {
        assert.deepEqual(result, expected);
      } catch {
        failures.push(`${label}: returned ${JSON.stringify(result)}, not ${JSON.stringify(expected)}`);
      }
    }
  }

  const fresh = () => new Uint8Array(Buffer.from(DOC));
  const freshResizable = () => {
    const b = new ArrayBuffer(DOC.length, { maxByteLength: 4096 });
    const v = new Uint8Array(b);
    v.set(Buffer.from(DOC));
    return v;
  };

  // The four functions: each value as `this`, as either argument (the other
  // a good one), as both, and as an extra third argument.
  const functions = ['getIn', 'hasIn', 'detectSetPropertyPosition', 'detectDeletePropertyPosition'];
  for (const name of functions) {
    const fn = pkgdoc[name];
    const baseline = fn(fresh(), ['name']);
    for (const [vname, make] of table) {
      for (const bytesOf of [fresh, freshResizable]) {
        let ctx = { bytes: bytesOf() };
        call(`${name} this=${vname}`, ctx, () => fn.call(make(ctx), ctx.bytes, ['name']), baseline);
        ctx = { bytes: bytesOf() };
        call(`${name} extra=${vname}`, ctx, () => fn(ctx.bytes, ['name'], make(ctx)), baseline);
        ctx = { bytes: bytesOf() };
        call(`${name} keys=${vname}`, ctx, () => fn(ctx.bytes, make(ctx)));
      }
      let ctx = { bytes: fresh() };
      call(`${name} bytes=${vname}`, ctx, () => fn(make(ctx), ['name']));
      for (const [kname, makeKeys] of table) {
        ctx = { bytes: fresh() };
        call(`${name} bytes=${vname} keys=${kname}`, ctx, () => fn(make(ctx), makeKeys(ctx)));
      }
    }
  }

  // applyEdits: each value as the bytes, as the list, and as an edit's key
  // path and value.
  for (const [vname, make] of table) {
    const edits = (ctx) => [{ keyPath: ['name'], value: '"q"' }, { keyPath: ['x'], delete: true }, make(ctx)];
    let ctx = { bytes: fresh() };
    call(`applyEdits bytes=${vname}`, ctx, () => pkgdoc.applyEdits(make(ctx), [{ keyPath: ['name'], value: '1' }]));
    for (const bytesOf of [fresh, freshResizable]) {
      ctx = { bytes: bytesOf() };
      call(`applyEdits edits=${vname}`, ctx, () => pkgdoc.applyEdits(ctx.bytes, make(ctx)));
      ctx = { bytes: bytesOf() };
      call(`applyEdits edit=${vname}`, ctx, () => pkgdoc.applyEdits(ctx.bytes, edits(ctx)));
      ctx = { bytes: bytesOf() };
      call(`applyEdits keyPath=${vname}`, ctx, () => pkgdoc.applyEdits(ctx.bytes, [{ keyPath: make(ctx), value: '1' }]));
      ctx = { bytes: bytesOf() };
      call(`applyEdits value=${vname}`, ctx, () => pkgdoc.applyEdits(ctx.bytes, [{ keyPath: ['name'], value: make(ctx) }]));
    }
  }

  // The class: each value as the argument, with and without `new`, and as
  // `this` of a plain call.
  for (const [vname, make] of table) {
    let ctx = { bytes: fresh() };
    call(`new Package(${vname})`, ctx, () => new Package(make(ctx)));
    ctx = { bytes: fresh() };
    call(`Package(${vname})`, ctx, () => Package(make(ctx)));
    ctx = { bytes: fresh() };
    call(`Package.call(${vname})`, ctx, () => Package.call(make(ctx), ctx.bytes));
    ctx = { bytes: fresh() };
    call(`Reflect.construct(Package, [${vname}], Object)`, ctx, () => Reflect.construct(Package, [make(ctx)], Object));
  }

  // The members: each value as `this`, and as the argument of a good
  // Package (also for getters and argument-less methods, which ignore it).
  const members = Object.getOwnPropertyNames(Package.prototype).filter((n) => n !== 'constructor');
  for (const member of members) {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, member);
    const invoke = (self, arg) => (d.get ? d.get.call(self) : d.value.call(self, arg));
    const good = member === 'diff' ? ['1.0.0'] : ['name'];
    for (const [vname, make] of table) {
      for (const bytesOf of [fresh, freshResizable]) {
        let ctx = { bytes: bytesOf() };
        call(`${member} this=${vname}`, ctx, () => invoke(make(ctx), good));
        ctx = { bytes: bytesOf() };
        const pkg = new Package(ctx.bytes);
        call(`${member} arg=${vname}`, ctx, () => invoke(pkg, make(ctx)));
      }
    }
  }

  // Every Package is collected and finalised before the process exits.
  global.gc?.();
  process.stdout.write(`${JSON.stringify({ counts, failures })}\n`);
  process.exitCode = failures.length ? 1 : 0;
}

// Setters on the prototypes run while a member fills its result, and each
// one detaches, transfers or shrinks the Package's buffer on its first call.
// Every member still answers as it would without them. Gives the failures.
function runSetters() {
  const { Package } = require('..');
  const versions = {};
  for (let i = 0; i < 60; i++) {
    versions[`1.0.${i}`] = {
      name: 'p', version: `1.0.${i}`, description: `d${'x'.repeat(40)}${i}`,
      scripts: { test: `t${i}` }, maintainers: [{ name: `m${i}`, email: `e${i}` }],
    };
  }
  const doc = (n) => JSON.stringify({
    name: 'p', description: 'd', readme: 'r',
    repository: { type: 'git', url: 'u' }, maintainers: [{ name: 'm', email: 'e' }, { name: 'n' }],
    'dist-tags': { latest: '1.0.3' }, time: { '1.0.0': 't' },
    versions: Object.fromEntries(Object.entries(versions).slice(0, n)),
  });
  const members = {
    versions: (p) => p.versions,
    maintainers: (p) => p.maintainers,
    repository: (p) => p.repository,
    getLatestVersion: (p) => p.getLatestVersion(),
    getVersion: (p) => p.getVersion('1.0.3'),
    getMetaInfo: (p) => p.getMetaInfo(),
    diff: (p) => p.diff(['1.0.1', '9.9.9']),
  };
  const gone = [['transfer', (bytes) => structuredClone(bytes.buffer, { transfer: [bytes.buffer] })]];
  // Resizable buffers came with Node.js 20.
  if ('resize' in ArrayBuffer.prototype) gone.push(['resize', (bytes) => bytes.buffer.resize(0)]);
  const failures = [];
  for (const text of [doc(4), doc(60)]) {
    for (const [member, fn] of Object.entries(members)) {
      const expected = fn(new Package(Buffer.from(text)));
      for (const [where, key] of [[Object.prototype, 'name'], [Object.prototype, 'url'], [Object.prototype, '1.0.2'], [Object.prototype, 'test'], [Array.prototype, 0]]) {
        for (const [how, detach] of gone) {
          const buffer = new ArrayBuffer(text.length, { maxByteLength: text.length });
          const bytes = new Uint8Array(buffer);
          bytes.set(Buffer.from(text));
          const pkg = new Package(bytes);
          let fired = false;
          Object.defineProperty(where, key, {
            configurable: true,
            set(value) {
              // Once: the host's own code that detaches may set elements too.
              if (!fired) {
                fired = true;
                detach(bytes);
                // What the buffer held is reused at once.
                for (let i = 0; i < 64; i++) new Uint8Array(text.length).fill(0x7b);
                global.gc();
              }
              Object.defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true });
            },
          });
          const label = `${member} of ${text.length} bytes, a setter of ${String(key)} that does ${how}`;
          try {
            assert.deepEqual(fn(pkg), expected);
          } catch (e) {
            failures.push(`${label}: ${e.message.split('\n')[0]}`);
          } finally {
            delete where[key];
          }
        }
      }
    }
  }
  process.stdout.write(`${JSON.stringify(failures)}\n`);
}

if (require.main === module && process.argv[2] === 'table') {
  runTable();
} else if (require.main === module && process.argv[2] === 'setters') {
  runSetters();
} else {
  test('texts whose \\u escapes hide quotes and backslashes: members agree with the reader', () => {
    // Construction passes over the four bytes after \u unexamined, so these
    // are Packages although JSON.parse refuses them; the walks over validated
    // bytes must tokenise them as the reader does, at every place in a
    // 64-byte block.
    const { Package, getIn } = require('..');
    const span = (text, keys) => {
      const s = getIn(Buffer.from(text), keys);
      return [s.start, s.end];
    };
    for (let pad = 0; pad < 140; pad++) {
      const filler = 'a'.repeat(pad);
      const text = String.raw`{"versions":{"1.0.0":{"x":"${filler}\u00"}"},"2.0.0":{"y":"\u\\\\","z":"\\"}},"readme":"r","name":"n"}`;
      const pkg = new Package(Buffer.from(text));
      const added = Object.fromEntries(pkg.diff([]).addedVersions);
      assert.deepEqual(added, { '1.0.0': span(text, ['versions', '1.0.0']), '2.0.0': span(text, ['versions', '2.0.0']) }, text);
      assert.deepEqual(pkg.getInPosition(['name']), span(text, ['name']), text);
      assert.deepEqual(pkg.readmePosition, span(text, ['readme']), text);
      assert.equal(pkg.name, 'n', text);
      assert.deepEqual(pkg.getMetaInfo().versionKeys, ['1.0.0', '2.0.0'], text);
      assert.deepEqual(Object.keys(pkg.versions).sort(), ['1.0.0', '2.0.0'], text);
    }
  });

  test('setters on the prototypes that detach or shrink the buffer while a result is built change no answer', () => {
    const r = spawnSync(process.execPath, ['--expose-gc', __filename, 'setters'], { encoding: 'utf8' });
    assert.equal(r.signal, null, `crashed: ${r.signal}\n${r.stderr.slice(-4000)}`);
    assert.equal(r.status, 0, r.stderr.slice(-4000));
    assert.deepEqual(JSON.parse(r.stdout.trim().split('\n').pop()), []);
  });

  test('a setter reached while a result is built may call the members again: every result is whole', () => {
    // A call made inside another's conversion must not share the outer
    // call's tables of made strings.
    const { Package } = require('..');
    const doc = (tag) => JSON.stringify({
      name: tag,
      versions: Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`${i}.0.0`, {
        name: tag, version: `${i}.0.0`, description: `${tag} ${i}`, scripts: { [`s${i % 3}`]: `${tag}${i}` },
        dist: { tarball: `https://registry.example/${tag}/-/${tag}-${i}.0.0.tgz`, shasum: `${tag}${i}`.repeat(4) },
      }])),
    });
    const outer = new Package(Buffer.from(doc('a')));
    const inner = new Package(Buffer.from(doc('b')));
    const expected = { a: outer.versions, b: inner.versions };
    const made = [];
    for (const key of ['description', 'tarball', 's1']) {
      let depth = 0;
      Object.defineProperty(Object.prototype, key, {
        configurable: true,
        set(value) {
          if (depth++ < 2) made.push([inner.versions, outer.versions, inner.getMetaInfo()]);
          Object.defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true });
        },
      });
      try {
        assert.deepEqual(outer.versions, expected.a);
      } finally {
        delete Object.prototype[key];
      }
    }
    assert.equal(made.length, 6);
    for (const [b, a, meta] of made) {
      assert.deepEqual(b, expected.b);
      assert.deepEqual(a, expected.a);
      assert.deepEqual(meta, new Package(Buffer.from(doc('b'))).getMetaInfo());
    }
  });

  test('hostile values: every export, argument and receiver ends in a result or an Error', (t) => {
    const other = otherAddonPath();
    const args = ['--expose-gc', __filename, 'table'];
    if (other) args.push(other);
    const r = spawnSync(process.execPath, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    assert.equal(r.signal, null, `the table crashed: ${r.signal}\n${r.stderr.slice(-4000)}`);
    const last = r.stdout.trim().split('\n').pop() || '{}';
    const { counts, failures } = JSON.parse(last);
    assert.deepEqual(failures, []);
    assert.equal(r.status, 0, r.stderr.slice(-4000));
    // Each kind of outcome occurs, so the table reaches past the prologue.
    assert.ok(counts.calls > 10000, JSON.stringify(counts));
    for (const kind of ['returned', 'moduleErrors', 'hostile', 'hostErrors']) assert.ok(counts[kind] > 0, kind);
    if (!other) t.diagnostic('no C compiler or Node headers: the other addon was left out');
  });
}
