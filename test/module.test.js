'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const pkgdoc = require('..');
const { Package } = pkgdoc;
const { throwsWith, at, wasm } = require('./helpers');

const native = require('../lib/binding').exports;

test('the native exports enumerate in registration order', () => {
  assert.deepEqual(Object.keys(native), [
    'getIn',
    'hasIn',
    'SetPropertyKind',
    'DeletePropertyKind',
    'detectSetPropertyPosition',
    'detectDeletePropertyPosition',
    'Package',
  ]);
  assert.equal(pkgdoc.getIn.name, 'getIn');
  assert.equal(native.detectDeletePropertyPosition.name, 'detectDeletePropertyPosition');
});

test('Package.prototype holds the members in table order, enumerable and configurable', () => {
  // The host places `constructor` itself; the members follow the table.
  const members = Object.getOwnPropertyNames(Package.prototype).filter((n) => n !== 'constructor');
  assert.equal(members.length, 22);
  assert.deepEqual(members, [...members].sort());
  for (const name of members) {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, name);
    assert.equal(d.enumerable, true, name);
    assert.equal(d.configurable, true, name);
    if (d.get) assert.equal(d.set, undefined, name);
  }
});

test('the constructor takes exactly a Uint8Array', () => {
  throwsWith(assert, () => new Package(), 'InvalidArg', 'Get TypedArray info failed');
  for (const bad of ['{}', new ArrayBuffer(2), new DataView(new ArrayBuffer(2)), {}, null, 1]) {
    throwsWith(assert, () => new Package(bad), 'InvalidArg', 'Get TypedArray info failed');
  }
  const kinds = [
    [Int8Array, 0],
    [Uint8ClampedArray, 2],
    [Int16Array, 3],
    [Float64Array, 8],
  ];
  for (const [Kind, n] of kinds) {
    throwsWith(assert, () => new Package(new Kind(2)), 'InvalidArg', `Expected $name, got ${n}`);
  }
  assert.ok(new Package(Buffer.from('{}')) instanceof Package);
  assert.ok(new Package(new Uint8Array(Buffer.from('[]'))) instanceof Package);
  throwsWith(assert, () => Package(Buffer.from('{}')), 'InvalidArg', /without 'new'/);
});

test('construction reports the reader error of the whole argument', () => {
  const cases = [
    ['', 0, 'EOF while parsing'],
    ['   ', 2, 'EOF while parsing'],
    ['{"a":1} x', 8, 'JSON has non-whitespace trailing characters after the value'],
    ['{"a":1}{}', 7, 'JSON has non-whitespace trailing characters after the value'],
    ['{"a":1,}', 7, `Expected this character to be '"' or '}'`],
    ['[1,]', 3, 'Invalid JSON value'],
    ['{"a":01}', 6, 'Invalid number'],
    ['{"a":"\\x"}', 7, 'Invalid escape chars'],
    ['{"a":"\t"}', 6, 'Control character found while parsing a string'],
    ['{"a" 1}', 5, "Expected this character to be a ':' while parsing"],
    ['{"a":1 "b"}', 7, "Expected this character to be either a ',' or a '}' while parsing"],
    ['[1 2]', 3, "Expected this character to be either a ',' or a ']' while parsing"],
    ['[tru]', 4, 'Invalid literal (`true`, `false`, or a `null`) while parsing'],
    ['\ufeff{}', 0, 'Invalid JSON value'],
    ['{"a":[1,2', 8, 'EOF while parsing'],
  ];
  for (const [text, x, reason] of cases) {
    throwsWith(assert, () => new Package(Buffer.from(text)), 'InvalidArg', at(text, x, reason));
  }
  // The empty argument: line 1, column 1, an empty fragment and a lone marker.
  throwsWith(assert, () => new Package(Buffer.alloc(0)), 'InvalidArg', 'EOF while parsing at line 1 column 1\n\n\t\n\t^\n');
});

test('invalid UTF-8 anywhere is the reason, at its first byte', () => {
  const bytes = Buffer.from('{"a":[1,2,x,3,"\xff"]}', 'latin1');
  const x = bytes.indexOf(0xff);
  const error = throwsWith(assert, () => new Package(bytes), 'InvalidArg');
  assert.match(error.message, new RegExp(`^Invalid UTF-8 characters in json at line 1 column ${x + 1}\n`));
  // The fragment shows the bad byte as U+FFFD.
  assert.ok(error.message.includes('\ufffd'));
  for (const bad of [[0xc0, 0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe2, 0x82]]) {
    const doc = Buffer.concat([Buffer.from('"'), Buffer.from(bad), Buffer.from('"')]);
    throwsWith(assert, () => new Package(doc), 'InvalidArg', /^Invalid UTF-8 characters in json at line 1 column 2\n/);
  }
});

test('what construction accepts', () => {
  for (const text of ['{}', '  {"name":"a"}  ', '[1,2]', '"x"', '42', 'null', '{"a":"\\uZZZZ"}', '-0.5e+3']) {
    assert.ok(new Package(Buffer.from(text)), text);
  }
});

test('a foreign this is refused by every member, never read as a Package', () => {
  const unwrap = { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Package` type from napi value' };
  // Every own member but the constructor and util.inspect's hook (which
  // must never throw): the native ones, applyEdits' wrapper, the disposer.
  const custom = Symbol.for('nodejs.util.inspect.custom');
  const members = Reflect.ownKeys(Package.prototype).filter((k) => k !== 'constructor' && k !== custom);
  assert.ok(['pickManifest', 'name', 'toIndexed', 'close'].every((k) => members.includes(k)));
  // The statics stay on the class.
  assert.ok(!members.includes('fromIndexed') && !members.includes('open'));
  assert.equal(typeof Package.fromIndexed, 'function');
  if (typeof Symbol.dispose === 'symbol') assert.ok(members.includes(Symbol.dispose));
  const args = { diff: [[]], getInPosition: [['name']], getVersion: ['1.0.0'], manifest: ['1.0.0'], pickManifest: ['latest'], applyEdits: [[]] };
  const foreign = [
    ['a plain object', {}],
    ['null', null],
    ['undefined', undefined],
    ['a number', 1],
    ['a Map', new Map()],
    ['an instance of another class', new (class Package {})()],
    ['an Array subclass instance', new (class extends Array {})()],
    ['Package.prototype', Package.prototype],
    ['an object inheriting from it', Object.create(Package.prototype)],
    ['a Package\'s prototype through a subclass', (class extends Package {}).prototype],
  ];
  for (const key of members) {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, key);
    const fn = d.get || d.value;
    for (const [label, self] of foreign) {
      const where = `${String(key)} on ${label}`;
      assert.throws(() => Reflect.apply(fn, self, args[key] ?? []), (e) => {
        assert.equal(Object.getPrototypeOf(e), Error.prototype, `${where}: ${e}`);
        assert.deepEqual({ code: e.code, message: e.message }, unwrap, where);
        return true;
      }, where);
    }
  }
  // The redefined methods still answer for a Package.
  const pkg = new Package(Buffer.from('{"name":"a","versions":{"1.0.0":{}}}'));
  assert.deepEqual(Package.prototype.getInPosition.call(pkg, ['name']), [8, 11]);
});

test('the methods keep their names and attributes', () => {
  for (const key of Object.getOwnPropertyNames(Package.prototype)) {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, key);
    if (key === 'constructor' || d.get) continue;
    assert.deepEqual([d.value.name, d.writable], [key, true], key);
  }
  if (typeof Symbol.dispose === 'symbol') {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, Symbol.dispose);
    assert.deepEqual([typeof d.value, d.writable, d.enumerable, d.configurable], ['function', true, false, true]);
  }
});

test('a subclass instance is a Package', () => {
  class Sub extends Package {}
  assert.ok(new Sub(Buffer.from('{}')) instanceof Package);
});

test('a Package whose buffer went away fails cleanly', () => {
  // WebAssembly: a Package reads its own copy, so it answers as before.
  const message = wasm ? undefined : /buffer was detached, transferred or resized/;
  const gone = (fn) => (wasm ? assert.doesNotThrow(fn) : throwsWith(assert, fn, 'InvalidArg', message));
  // close() only lets go, of bytes gone or not.
  const members = Object.getOwnPropertyNames(Package.prototype).filter((n) => n !== 'constructor' && n !== 'close');

  const detach = (bytes) => structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
  const bytes = new Uint8Array(Buffer.from('{"name":"x","readme":"r","versions":{}}'));
  const pkg = new Package(bytes);
  detach(bytes);
  assert.equal(bytes.byteLength, 0);
  for (const name of members) {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, name);
    const arg = { getVersion: '1.0.0', manifest: '1.0.0', pickManifest: 'latest', applyEdits: [] }[name] ?? ['name'];
    // The document has no versions: the copy answers with npm's error.
    if (wasm && name === 'pickManifest') assert.throws(() => pkg.pickManifest(arg), { code: 'ETARGET' });
    else gone(() => (d.get ? d.get.call(pkg) : d.value.call(pkg, arg)));
  }
  if (wasm) assert.equal(pkg.name, 'x');

  if (typeof ArrayBuffer.prototype.resize === 'function') {
    const text = Buffer.from('{"name":"resizable"}');
    const buffer = new ArrayBuffer(text.length, { maxByteLength: 1024 });
    const tracking = new Uint8Array(buffer);
    tracking.set(text);
    const p = new Package(tracking);
    buffer.resize(4);
    gone(() => p.getInPosition(['name']));
    buffer.resize(0);
    gone(() => p.getInPosition(['name']));
    if (wasm) assert.equal(p.name, 'resizable');
  }
});
