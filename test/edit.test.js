'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  SetPropertyKind,
  DeletePropertyKind,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
  setProperty,
  deleteProperty,
  applyEdits,
  getIn,
  Package,
} = require('..');
const { cut, throwsWith, fixtures, parseStrict, prng, detachingPath, splice, wasm, resizeSkip } = require('./helpers');

const invalidType = (found) => `invalid type: ${found}, expected a JSON object`;
const reasonOf = (error) => error.message.slice(0, error.message.indexOf(' at line '));

// The same bytes in the middle of a larger buffer: offsets must count from
// the view's first byte.
function views(text) {
  const bytes = Buffer.from(text);
  const padded = Buffer.concat([Buffer.from('{"x'), bytes, Buffer.from('"}')]);
  return [bytes, padded.subarray(3, 3 + bytes.length)];
}

// JSON.stringify compares key order too, which is what text order gives on
// both sides; deepEqual only runs to explain a difference.
function sameValue(actual, expected, label) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) assert.deepEqual(actual, expected, label);
}

test('set positions', () => {
  const doc = '{"a":1,"b":{"c":true}}';
  const pretty = '{\n  "a": 1\n}';
  const cases = [
    [doc, ['a'], 'Update', 5, 6],
    [doc, ['b', 'c'], 'Update', 16, 20],
    [doc, ['b'], 'Update', 11, 21],
    [doc, ['d'], 'Add', 21, 21, 'b'],
    [doc, ['b', 'd'], 'Add', 20, 20, 'c'],
    [doc, ['x', 'y'], 'ParentNotFound', 0, 0],
    [doc, ['x', 'y', 'z'], 'ParentNotFound', 0, 0],
    [doc, ['a', 'y'], 'ParentNotObject', 0, 0],
    ['{}', ['a'], 'Add', 1, 1],
    ['{ }', ['a'], 'Add', 2, 2],
    [pretty, ['b'], 'Add', 11, 11, 'a'],
    [pretty, ['a'], 'Update', 9, 10],
    ['[1]', ['a'], 'ParentNotObject', 0, 0],
    ['"s"', ['a'], 'ParentNotObject', 0, 0],
    ['{"a\\u0062":1}', ['c'], 'Add', 12, 12, 'ab'],
    ['{"a":1,"a":2}', ['a'], 'Update', 5, 6],
    ['{"a":1,"a":2}', ['b'], 'Add', 12, 12, 'a'],
    ['{"a":{},"b":[1]}', ['a', 'x'], 'Add', 6, 6],
    ['{"a":null}', ['a', 'x'], 'ParentNotObject', 0, 0],
    ['{"a":[{"b":1}]}', ['a', 'b'], 'ParentNotObject', 0, 0],
    ['  {"a" : [1, 2] ,\r\n "b":{ } }\n ', ['a'], 'Update', 9, 15],
    ['  {"a" : [1, 2] ,\r\n "b":{ } }\n ', ['b', 'c'], 'Add', 26, 26],
    ['  {"a" : [1, 2] ,\r\n "b":{ } }\n ', ['c'], 'Add', 28, 28, 'b'],
    // Only the bytes up to the end of what is located are read.
    ['{"a":1} junk', ['a'], 'Update', 5, 6],
  ];
  for (const [text, path, kind, start, end, previous] of cases) {
    for (const bytes of views(text)) {
      const found = detectSetPropertyPosition(bytes, path);
      const expected = previous === undefined ? { kind, start, end } : { kind, previous, start, end };
      assert.deepEqual(found, expected, `${JSON.stringify(text)} ${path}`);
      assert.deepEqual(Object.keys(found), Object.keys(expected));
      assert.equal(found.kind, SetPropertyKind[kind]);
    }
  }
});

test('delete positions and the text left after the cut', () => {
  const pretty = '{\n  "a": 1,\n  "b": 2\n}';
  const cases = [
    ['{"a":1}', ['a'], 'FoundAndOnlyOne', 1, 6, '{}'],
    ['{ "a": 1 }', ['a'], 'FoundAndOnlyOne', 1, 8, '{ }'],
    ['{"a":1,"b":2}', ['a'], 'FoundAtStart', 1, 7, '{"b":2}'],
    ['{"a":1, "b":2}', ['a'], 'FoundAtStart', 1, 7, '{ "b":2}'],
    ['{"a":1,"b":2}', ['b'], 'FoundAtMiddle', 6, 12, '{"a":1}'],
    ['{"a":1, "b":2, "c":3}', ['b'], 'FoundAtMiddle', 6, 13, '{"a":1, "c":3}'],
    ['{"a":1, "b":2, "c":3}', ['c'], 'FoundAtMiddle', 13, 20, '{"a":1, "b":2}'],
    [pretty, ['a'], 'FoundAtStart', 1, 11, '{\n  "b": 2\n}'],
    [pretty, ['b'], 'FoundAtMiddle', 10, 20, '{\n  "a": 1\n}'],
    ['{"a":1,"b":{"c":true}}', ['b', 'c'], 'FoundAndOnlyOne', 12, 20, '{"a":1,"b":{}}'],
    ['{"a":1}', ['d'], 'NotFound', 0, 0],
    ['{"a":1}', ['d', 'e'], 'NotFound', 0, 0],
    ['{}', ['a'], 'NotFound', 0, 0],
    ['{"b":0,"a":1,"a":2}', ['a'], 'FoundAtMiddle', 6, 12, '{"b":0,"a":2}'],
    // The comma is the one after the value, however far and whatever the
    // value holds.
    ['{"a":"x,y" \t, "b":2}', ['a'], 'FoundAtStart', 1, 13, '{ "b":2}'],
    ['{"a":[1,{"x":2}]\n,"b":2}', ['a'], 'FoundAtStart', 1, 18, '{"b":2}'],
    ['{"a":[1,2] }', ['a'], 'FoundAndOnlyOne', 1, 10, '{ }'],
    ['\n{"a":{"b":1},"c":2} ', ['a', 'b'], 'FoundAndOnlyOne', 7, 12, '\n{"a":{},"c":2} '],
    ['{"p":{"q":{"r":1}}}', ['p', 'q'], 'FoundAndOnlyOne', 6, 17, '{"p":{}}'],
  ];
  for (const [text, path, kind, start, end, after] of cases) {
    for (const bytes of views(text)) {
      const found = detectDeletePropertyPosition(bytes, path);
      assert.deepEqual(found, { kind, start, end }, `${JSON.stringify(text)} ${path}`);
      assert.deepEqual(Object.keys(found), ['kind', 'start', 'end']);
      assert.equal(found.kind, DeletePropertyKind[kind]);
      if (after !== undefined) {
        assert.equal(cut(bytes, found).toString(), after);
        assert.equal(deleteProperty(bytes, path).toString(), after);
      }
    }
  }
});

test('a repeated leading name: the first member is cut, and the rest stays JSON', () => {
  const cases = [
    ['{"a":1,"a":2}', 'FoundAtStart', 1, 7, '{"a":2}'],
    ['{"a":1,"a":2,"b":3}', 'FoundAtStart', 1, 7, '{"a":2,"b":3}'],
    ['{ "a" : 1 , "a" : 2 }', 'FoundAtStart', 1, 11, '{ "a" : 2 }'],
    ['{"a":1,"a":2,"a":3}', 'FoundAtStart', 1, 7, '{"a":2,"a":3}'],
  ];
  for (const [text, kind, start, end, after] of cases) {
    const found = detectDeletePropertyPosition(Buffer.from(text), ['a']);
    assert.deepEqual(found, { kind, start, end }, text);
    assert.equal(cut(Buffer.from(text), found).toString(), after);
  }
  // Deleting again and again removes one occurrence each time, in text
  // order, each step well-formed, the value getIn sees going with it.
  const texts = [
    ['{"a":1,"a":2,"b":3,"a":4}', ['a'], ['1', '2', '4']],
    ['{\n  "a": 1,\n  "a": 2\n}', ['a'], ['1', '2']],
    ['{"x":{"a":[1],"a":{"a":2}}}', ['x', 'a'], ['[1]', '{"a":2}']],
  ];
  for (const [text, path, values] of texts) {
    let bytes = Buffer.from(text);
    const seen = [];
    for (;;) {
      const found = detectDeletePropertyPosition(bytes, path);
      if (found.kind === 'NotFound') break;
      const set = detectSetPropertyPosition(bytes, path);
      seen.push(bytes.subarray(set.start, set.end).toString());
      bytes = cut(bytes, found);
      parseStrict(bytes);
    }
    assert.deepEqual(seen, values, text);
    assert.equal(detectSetPropertyPosition(bytes, path).kind, 'Add');
  }
});

test('a following member whose name does not decode still takes the comma', () => {
  // The lookup stops at "a" and the parent is read with its escapes unchecked,
  // so the iteration fails on the second name; the comma is in the bytes.
  const text = '{"a":1,"b\\uZZZZ":2}';
  assert.deepEqual(detectDeletePropertyPosition(Buffer.from(text), ['a']), {
    kind: 'FoundAtStart',
    start: 1,
    end: 7,
  });
});

test('lookup failures throw the reader error; a non-object parent throws only for delete', () => {
  const doc = '{"a":1,"b":{"c":true}}';
  const cases = [
    // [text, path, reason, thrown by set as well]
    [doc, ['a', 'y', 'z'], invalidType('integer `1`'), true],
    ['x', ['a'], 'Invalid JSON value', true],
    ['', ['a'], 'EOF while parsing', true],
    ['{"a":1 "b":2}', ['c'], "Expected this character to be either a ',' or a '}' while parsing", true],
    ['{"a":1,}', ['b'], `Expected this character to be '"' or '}'`, true],
    ['{"a":1e999}', ['a', 'b'], 'Float number must be finite, not be Infinity or NaN', true],
    ['{"a":"\\u00e9', ['b'], 'EOF while parsing', true],
    ['{"a":1}', ['a', 'e'], invalidType('integer `1`'), false],
    ['[1]', ['a'], invalidType('sequence'), false],
    ['{"a":{"b":null}}', ['a', 'b', 'c'], 'invalid type: null, expected a JSON object', false],
  ];
  for (const [text, path, reason, setThrows] of cases) {
    const bytes = Buffer.from(text);
    const e = throwsWith(assert, () => detectDeletePropertyPosition(bytes, path), 'InvalidArg');
    assert.equal(reasonOf(e), reason, text);
    assert.equal(e.cause, undefined);
    if (setThrows) {
      throwsWith(assert, () => detectSetPropertyPosition(bytes, path), 'InvalidArg', e.message);
      throwsWith(assert, () => setProperty(bytes, path, '1'), 'InvalidArg', e.message);
    } else {
      assert.equal(detectSetPropertyPosition(bytes, path).kind, 'ParentNotObject', text);
    }
  }
  // Invalid UTF-8 up to the located value is an error; after it, unread.
  const bad = Buffer.concat([Buffer.from('{"a":"'), Buffer.from([0xff]), Buffer.from('","b":1}')]);
  const e = throwsWith(assert, () => detectSetPropertyPosition(bad, ['b']), 'InvalidArg');
  assert.equal(reasonOf(e), 'Invalid UTF-8 characters in json');
  throwsWith(assert, () => detectDeletePropertyPosition(bad, ['b']), 'InvalidArg', e.message);
  const tail = Buffer.concat([Buffer.from('{"a":1,"b":"'), Buffer.from([0xff]), Buffer.from('"}')]);
  assert.deepEqual(detectSetPropertyPosition(tail, ['a']), { kind: 'Update', start: 5, end: 6 });
});

test('arguments are read as getIn reads them, bad bytes first', () => {
  const bytes = Buffer.from('{}');
  for (const fn of [detectSetPropertyPosition, detectDeletePropertyPosition]) {
    throwsWith(assert, () => fn('{}', []), 'InvalidArg', 'Get TypedArray info failed');
    throwsWith(assert, () => fn(new Int8Array(2), ['a']), 'InvalidArg', 'Expected $name, got 0');
    throwsWith(assert, () => fn(bytes, []), 'InvalidArg', 'paths should not be empty array');
    throwsWith(assert, () => fn(bytes, 'a'), 'InvalidArg', 'Given napi value is not an array');
    throwsWith(assert, () => fn(bytes, ['a', 5]), 'StringExpected', /index `1`.*the number `5`/);
    const boom = new TypeError('boom');
    const path = ['a'];
    Object.defineProperty(path, 1, { get() { throw boom; } });
    assert.throws(() => fn(bytes, path), (e) => e === boom);
  }
});

test('the helpers stop reading a key path where getIn does: at its first element that is not a string', () => {
  const bytes = Buffer.from('{"a":{"b":1}}');
  const sparse = [];
  sparse[2 ** 32 - 2] = 'x';
  let reads = 0;
  const counted = ['a', 'b', 5, 'c'];
  Object.defineProperty(counted, 3, { get: () => (reads++, 'c') });
  const paths = [sparse, counted, ['a', undefined], [, 'a']]; // eslint-disable-line no-sparse-arrays
  const outcomes = paths.map((path) => [
    outcomeOf(() => getIn(bytes, path)),
    outcomeOf(() => setProperty(bytes, path, '1')),
    outcomeOf(() => deleteProperty(bytes, path)),
    outcomeOf(() => applyEdits(bytes, [{ keyPath: path, delete: true }])),
  ]);
  // An index setter on Array.prototype must not see a key path being copied.
  let seen = false;
  Object.defineProperty(Array.prototype, 1, { set() { seen = true; }, configurable: true });
  let copied;
  try {
    copied = outcomeOf(() => setProperty(bytes, ['a', 'b', 5], '2'));
  } finally {
    delete Array.prototype[1];
  }
  for (const [expected, ...helpers] of outcomes) {
    assert.ok(expected.error, 'getIn throws');
    assert.deepEqual(helpers, [expected, expected, { error: `edit 0: ${expected.error}`, code: expected.code }]);
  }
  assert.equal(reads, 0);
  assert.equal(seen, false);
  assert.deepEqual(copied, outcomeOf(() => getIn(bytes, ['a', 'b', 5])));
});

function outcomeOf(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { error: e.message, code: e.code };
  }
}

test('a key path that detaches the buffer while it is read sees no stale bytes', () => {
  // WebAssembly: the bytes were copied when the call began, and are answered.
  for (const fn of [detectSetPropertyPosition, detectDeletePropertyPosition]) {
    const bytes = new Uint8Array(Buffer.from('{"a":{"b":1}}'));
    if (wasm) assert.deepEqual(fn(bytes, detachingPath(bytes)), fn(Buffer.from('{"a":{"b":1}}'), ['a', 'b']));
    else throwsWith(assert, () => fn(bytes, detachingPath(bytes)), 'InvalidArg', /^EOF while parsing/);
  }
});

test('a key path that shrinks the buffer while it is read: the view follows it, never past its end', { skip: resizeSkip }, () => {
  const buffer = new ArrayBuffer(32, { maxByteLength: 64 });
  const bytes = new Uint8Array(buffer);
  bytes.set(Buffer.from('{"a":1,"bb":{"c":2}}'));
  const path = ['bb'];
  Object.defineProperty(path, 1, { get() { buffer.resize(8); return 'c'; } });
  const before = new Uint8Array(bytes);
  if (wasm) assert.deepEqual(outcomeOf(() => detectDeletePropertyPosition(bytes, path)), outcomeOf(() => detectDeletePropertyPosition(before, ['bb', 'c'])));
  else throwsWith(assert, () => detectDeletePropertyPosition(bytes, path), 'InvalidArg', /^EOF while parsing/);
});

test('the enum objects: their own names as values, in a fixed order', () => {
  assert.deepEqual(Object.entries(SetPropertyKind), [
    ['Add', 'Add'],
    ['Update', 'Update'],
    ['ParentNotFound', 'ParentNotFound'],
    ['ParentNotObject', 'ParentNotObject'],
  ]);
  assert.deepEqual(Object.entries(DeletePropertyKind), [
    ['FoundAndOnlyOne', 'FoundAndOnlyOne'],
    ['FoundAtStart', 'FoundAtStart'],
    ['FoundAtMiddle', 'FoundAtMiddle'],
    ['NotFound', 'NotFound'],
  ]);
  assert.equal(Object.getPrototypeOf(SetPropertyKind), Object.prototype);
  assert.equal(Object.getPrototypeOf(DeletePropertyKind), Object.prototype);
});

test('setProperty and deleteProperty on small texts', () => {
  const cases = [
    // [text, path, valueText, after]
    ['{"a":1}', ['a'], '[2, 3]', '{"a":[2, 3]}'],
    ['{"a":1}', ['b'], '"x"', '{"a":1,"b":"x"}'],
    // A new member is spaced as its neighbour is.
    ['{ "a": 1 }', ['b'], 'true', '{ "a": 1, "b": true }'],
    ['{"a": [1, "]"],"b" : {"c": "}\\\\"}}', ['d'], '1', '{"a": [1, "]"],"b" : {"c": "}\\\\"},"d" : 1}'],
    ['{"a":1,"b":{"c": 2}}', ['d'], '1', '{"a":1,"b":{"c": 2},"d":1}'],
    ['{"b":{"c": 2}}', ['b', 'd'], '1', '{"b":{"c": 2, "d": 1}}'],
    ['{\n  "a" : 1\n}', ['b'], '2', '{\n  "a" : 1,\n  "b" : 2\n}'],
    ['{}', ['a\n"é'], 'null', '{"a\\n\\"é":null}'],
    ['{ }', ['a'], '0', '{ "a":0}'],
    ['{"a":{}}', ['a', 'b'], ' 1 ', '{"a":{"b": 1 }}'],
    ['{\n  "a": 1\n}', ['b'], '2', '{\n  "a": 1,\n  "b": 2\n}'],
    ['{\r\n\t"a": 1\r\n}', ['b'], '2', '{\r\n\t"a": 1,\r\n\t"b": 2\r\n}'],
    ['{\n  "a": {\n    "x": [\n      1\n    ]\n  }\n}', ['a', 'y'], '{}', '{\n  "a": {\n    "x": [\n      1\n    ],\n    "y": {}\n  }\n}'],
    ['{\n  "a": {\n  }\n}', ['a', 'y'], '1', '{\n  "a": {\n    "y": 1\n  }\n}'],
    ['{"a":1,"a":2}', ['a'], '3', '{"a":3,"a":2}'],
    ['{"a":1} junk', ['b'], '3', '{"a":1,"b":3} junk'],
  ];
  for (const [text, path, valueText, after] of cases) {
    for (const bytes of views(text)) {
      const copy = Buffer.from(bytes);
      const result = setProperty(bytes, path, valueText);
      assert.ok(Buffer.isBuffer(result));
      assert.equal(result.toString(), after, `${JSON.stringify(text)} ${path}`);
      assert.ok(bytes.equals(copy), 'the input is left alone');
      assert.equal(setProperty(bytes, path, Buffer.from(valueText)).toString(), after);
    }
  }
  // A key with a lone surrogate is looked up as the host converts it, with
  // U+FFFD, and written so.
  const lone = setProperty(Buffer.from('{}'), ['\ud800'], '1');
  assert.deepEqual(parseStrict(lone), { '\ufffd': 1 });
  assert.equal(detectSetPropertyPosition(lone, ['\ud800']).kind, 'Update');

  // The key path is read once: a name that changes on a second read is not
  // what gets written.
  let reads = 0;
  const fickle = [];
  Object.defineProperty(fickle, 0, { get: () => (reads++ ? 'other' : 'b'), enumerable: true });
  assert.equal(setProperty(Buffer.from('{"a":1}'), fickle, '3').toString(), '{"a":1,"b":3}');
  // A plain Uint8Array view in the middle of its buffer.
  const plain = new Uint8Array(Buffer.from('xx{"a":1}yy')).subarray(2, 9);
  assert.equal(setProperty(plain, ['b'], '2').toString(), '{"a":1,"b":2}');
  assert.equal(deleteProperty(plain, ['a']).toString(), '{}');

  const missing = Buffer.from('{"a":1}');
  const same = deleteProperty(missing, ['b']);
  assert.ok(same.equals(missing));
  same[0] = 0x20;
  assert.equal(missing[0], 0x7b, 'a copy, not the input');
});

test('setProperty refuses a bad value or parent and splices nothing', () => {
  const bytes = Buffer.from('{"a":1,"b":{"c":true}}');
  for (const bad of ['', '1 2', '{', '01', "'x'", '{"a":1}x', Buffer.from([0x22, 0xff, 0x22])]) {
    const e = throwsWith(assert, () => setProperty(bytes, ['a'], bad), 'InvalidArg');
    assert.match(e.message, /^valueText is not one JSON value: /);
    assert.equal(e.cause.code, 'InvalidArg');
  }
  for (const bad of [1, null, undefined, {}, new Int8Array(1)]) {
    throwsWith(assert, () => setProperty(bytes, ['a'], bad), 'InvalidArg', /valueText must be/);
  }
  throwsWith(assert, () => setProperty(bytes, ['x', 'y'], '1'), 'ParentNotFound');
  throwsWith(assert, () => setProperty(bytes, ['a', 'y'], '1'), 'ParentNotObject');
  throwsWith(assert, () => setProperty(Buffer.from('[]'), ['a'], '1'), 'ParentNotObject');
  throwsWith(assert, () => setProperty('{}', ['a'], '1'), 'InvalidArg', 'Get TypedArray info failed');
  throwsWith(assert, () => deleteProperty(bytes, ['a', 'y']), 'InvalidArg', /^invalid type: integer `1`/);
  throwsWith(assert, () => deleteProperty(bytes, []), 'InvalidArg', 'paths should not be empty array');
});

test('a value with a \\u not followed by four hexadecimal digits is refused where it would be written', () => {
  const bytes = Buffer.from('{"a":1}');
  const writers = {
    setProperty: (value) => setProperty(bytes, ['a'], value),
    applyEdits: (value) => applyEdits(bytes, [{ keyPath: ['b'], delete: true }, { keyPath: ['a'], value }]),
  };
  const cases = [
    ['"\\uZZZZ"', 'line 1 column 4'],
    ['["\\u00g0"]', 'line 1 column 7'],
    ['{"\\uQQQQ":1}', 'line 1 column 5'],
    ['{\n  "x": "\\\\\\u12x4"\n}', 'line 2 column 15'],
    [Buffer.from('"\\u12"x"'), 'line 1 column 6'],
  ];
  for (const [value, where] of cases) {
    for (const [name, write] of Object.entries(writers)) {
      const e = throwsWith(assert, () => write(value), 'InvalidArg');
      assert.ok(e.message.endsWith(`valueText is not one JSON value: \\u must be followed by four hexadecimal digits at ${where}`), `${name} ${value}: ${e.message}`);
    }
    // Reading keeps its leniency.
    const doc = Buffer.from(`{"v":${value}}`);
    assert.equal(new Package(doc).name, null);
    assert.equal(getIn(doc, ['v']).start, 5);
  }
  // Good escapes, and a u after an escaped backslash, are written.
  for (const value of ['"\\u00e9\\uD83D\\ude00"', '"\\\\u"', '["\\\\uZZZZ"]']) {
    assert.equal(setProperty(bytes, ['a'], value).toString(), `{"a":${value}}`);
    assert.deepEqual(JSON.parse(applyEdits(bytes, [{ keyPath: ['a'], value }])).a, JSON.parse(value));
  }
});

test('applyEdits reads the edits, then takes the view once: a getter that detaches or resizes the buffer is refused', () => {
  const gone = /^The bytes are gone: their buffer was detached, transferred or resized during the call/;
  const cases = [
    ['detached', (buffer) => structuredClone(buffer, { transfer: [buffer] })],
    ['grown', (buffer) => buffer.resize(12)],
    ['shrunk', (buffer) => buffer.resize(3)],
  ];
  for (const [label, change] of cases) {
    if (label !== 'detached' && resizeSkip) continue;
    for (const at of ['keyPath', 'value']) {
      const buffer = new ArrayBuffer(7, { maxByteLength: 64 });
      const bytes = new Uint8Array(buffer);
      bytes.set(Buffer.from('{"a":1}'));
      const edit = { keyPath: ['b'], value: '2' };
      const plain = edit[at];
      Object.defineProperty(edit, at, { enumerable: true, get: () => (change(buffer), plain) });
      throwsWith(assert, () => applyEdits(bytes, [{ keyPath: ['a'], value: '3' }, edit]), 'InvalidArg', gone, `${label} in ${at}`);
    }
  }
  if (resizeSkip) return;
  // A fixed-length view over a buffer that grows keeps its bytes.
  const buffer = new ArrayBuffer(7, { maxByteLength: 64 });
  const bytes = new Uint8Array(buffer, 0, 7);
  bytes.set(Buffer.from('{"a":1}'));
  const edit = { keyPath: ['a'], get value() { buffer.resize(12); return '2'; } };
  assert.equal(applyEdits(bytes, [edit]).toString(), '{"a":2}');
});

// ---- Round trips over real and generated documents.

const isIndex = (k) => /^(0|[1-9]\d*)$/.test(k) && Number(k) < 2 ** 32 - 1;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Every object reachable by member names, with its key path.
function objectPaths(doc) {
  const out = [];
  const stack = [[[], doc]];
  while (stack.length) {
    const [path, value] = stack.pop();
    out.push([path, value]);
    for (const [k, v] of Object.entries(value)) if (isObject(v)) stack.push([[...path, k], v]);
  }
  return out;
}

const VALUES = ['0', '-1.5e-3', '"new"', '"\\u00e9\\ud83d\\ude00"', 'true', 'null', '[]', '{"n":[1,{"m":null}]}'];
const NAMES = ['new', 'é', '\u{1f600}', 'q"uote', 'back\\slash', 'tab\there', '\u2028', 'nul\u0000', '', '-1', '1.5', 'a b'];

// Runs a change on a parsed document and restores it, key order included.
function withChange(parent, change, check) {
  const saved = Object.entries(parent);
  change(parent);
  try {
    check();
  } finally {
    for (const k of Object.keys(parent)) delete parent[k];
    for (const [k, v] of saved) Object.defineProperty(parent, k, { value: v, writable: true, enumerable: true, configurable: true });
  }
}

const define = (object, key, value) =>
  Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });

// The result must be the input with [at, at + length) inserted somewhere in
// [lo, hi]: every other byte unchanged.
function assertInsertion(before, after, lo, hi) {
  const length = after.length - before.length;
  for (let at = hi; at >= lo; at--) {
    if (after.subarray(0, at).equals(before.subarray(0, at)) && after.subarray(at + length).equals(before.subarray(at))) return;
  }
  assert.fail(`no insertion point in [${lo}, ${hi}]`);
}

// Checks random existing and missing key paths of one text against its
// parsed value. `exact` also compares the helpers' output with
// JSON.stringify of the expected document (texts written by JSON.stringify
// with that indentation, whose names are not array indices).
function roundTrips(label, bytes, rand, rounds, exact) {
  const doc = parseStrict(bytes);
  const objects = objectPaths(doc);
  const write = exact && ((value) => JSON.stringify(value, null, exact.indent));
  const nonEmpty = objects.filter(([, o]) => Object.keys(o).length > 0);

  for (let i = 0; i < rounds && nonEmpty.length; i++) {
    // Existing member: Update, then delete.
    const [parentPath, parent] = rand.pick(nonEmpty);
    const keys = Object.keys(parent);
    const key = rand.pick(keys);
    const path = [...parentPath, key];
    const where = `${label} ${JSON.stringify(path)}`;

    const set = detectSetPropertyPosition(bytes, path);
    assert.equal(set.kind, 'Update', where);
    sameValue(parseStrict(bytes.subarray(set.start, set.end)), parent[key], where);
    const valueText = rand.pick(VALUES);
    const updated = splice(bytes, set.start, set.end, valueText);
    withChange(parent, (p) => { p[key] = JSON.parse(valueText); }, () => {
      sameValue(parseStrict(updated), doc, where);
      const helped = setProperty(bytes, path, valueText);
      assert.ok(helped.equals(updated), where);
      if (write && write(JSON.parse(valueText)) === valueText) assert.equal(helped.toString(), write(doc), where);
    });

    const del = detectDeletePropertyPosition(bytes, path);
    const plainKeys = !keys.some(isIndex);
    if (keys.length === 1) assert.equal(del.kind, 'FoundAndOnlyOne', where);
    else if (plainKeys) assert.equal(del.kind, keys[0] === key ? 'FoundAtStart' : 'FoundAtMiddle', where);
    const removed = cut(bytes, del);
    withChange(parent, (p) => { delete p[key]; }, () => {
      sameValue(parseStrict(removed), doc, where);
      const helped = deleteProperty(bytes, path);
      assert.ok(helped.equals(removed), where);
      if (write && keys.length > 1) assert.equal(helped.toString(), write(doc), where);
    });
  }

  for (let i = 0; i < rounds; i++) {
    // Missing member of an existing object: Add.
    const [parentPath, parent] = rand.pick(objects);
    const keys = Object.keys(parent);
    let name = rand.pick(NAMES);
    while (Object.prototype.hasOwnProperty.call(parent, name)) name += '~';
    const path = [...parentPath, name];
    const where = `${label} ${JSON.stringify(path)}`;
    const valueText = rand.pick(VALUES);

    const set = detectSetPropertyPosition(bytes, path);
    assert.equal(set.kind, 'Add', where);
    assert.equal(set.start, set.end);
    assert.equal(bytes[set.start], 0x7d, 'the closing brace');
    assert.equal('previous' in set, keys.length > 0, where);
    if (keys.length && !keys.some(isIndex)) assert.equal(set.previous, keys[keys.length - 1], where);
    const member = `${'previous' in set ? ',' : ''}${JSON.stringify(name)}:${valueText}`;
    const added = splice(bytes, set.start, set.start, member);
    withChange(parent, (p) => define(p, name, JSON.parse(valueText)), () => {
      sameValue(parseStrict(added), doc, where);
      const helped = setProperty(bytes, path, valueText);
      let lo = set.start;
      while (lo > 0 && ' \t\r\n'.includes(String.fromCharCode(bytes[lo - 1]))) lo--;
      assertInsertion(bytes, helped, lo, set.start);
      sameValue(parseStrict(helped), doc, where);
      if (write && keys.length && write(JSON.parse(valueText)) === valueText)
        assert.equal(helped.toString(), write(doc), where);
    });

    assert.deepEqual(detectDeletePropertyPosition(bytes, path), { kind: 'NotFound', start: 0, end: 0 }, where);
    assert.ok(deleteProperty(bytes, path).equals(bytes));

    // Missing parent, and a parent that is not an object.
    const lost = [...parentPath, `${name}~missing`, 'x'];
    assert.deepEqual(detectSetPropertyPosition(bytes, lost), { kind: 'ParentNotFound', start: 0, end: 0 });
    assert.deepEqual(detectDeletePropertyPosition(bytes, lost), { kind: 'NotFound', start: 0, end: 0 });
    throwsWith(assert, () => setProperty(bytes, lost, '1'), 'ParentNotFound');
    const scalar = keys.find((k) => !isObject(parent[k]));
    if (scalar !== undefined) {
      const through = [...parentPath, scalar, 'x'];
      assert.deepEqual(detectSetPropertyPosition(bytes, through), { kind: 'ParentNotObject', start: 0, end: 0 });
      throwsWith(assert, () => setProperty(bytes, through, '1'), 'ParentNotObject');
      throwsWith(assert, () => detectDeletePropertyPosition(bytes, through), 'InvalidArg', /^invalid type: /);
    }
  }
}

test('round trips over every fixture, as served and pretty-printed', () => {
  const rand = prng(20240611);
  for (const [name, bytes] of fixtures()) {
    roundTrips(`${name} compact`, bytes, rand, 6, null);
    const pretty = Buffer.from(JSON.stringify(parseStrict(bytes), null, 2));
    roundTrips(`${name} pretty`, pretty, rand, 6, { indent: 2 });
  }
});

// Any JSON text of the value, with random whitespace between the tokens.
function writeLoose(value, rand) {
  const ws = () => {
    let s = '';
    while (rand() < 0.3) s += rand.pick([' ', '\t', '\n', '\r']);
    return s;
  };
  const write = (v) => {
    if (Array.isArray(v)) return v.length ? `[${v.map((x) => ws() + write(x) + ws()).join(',')}]` : `[${ws()}]`;
    if (!isObject(v)) return JSON.stringify(v);
    const entries = Object.entries(v);
    if (!entries.length) return `{${ws()}}`;
    return `{${entries.map(([k, x]) => `${ws()}${JSON.stringify(k)}${ws()}:${ws()}${write(x)}${ws()}`).join(',')}}`;
  };
  return ws() + write(value) + ws();
}

function generate(rand, depth) {
  const r = rand();
  if (depth < 4 && r < 0.4) {
    const object = {};
    for (let n = rand.int(5); n > 0; n--) define(object, rand.pick(NAMES.concat(['a', 'b', 'c'])), generate(rand, depth + 1));
    return object;
  }
  if (depth < 4 && r < 0.5) return [generate(rand, depth + 1), generate(rand, depth + 1)];
  return rand.pick([0, -7, 1.5, 1e21, 'x', 'with "quote"', 'é\n\u{1f600}', '', true, false, null]);
}

test('round trips over generated objects: compact, pretty-printed and loosely spaced', () => {
  const rand = prng(99);
  for (let i = 0; i < 150; i++) {
    const doc = {};
    for (let n = 1 + rand.int(5); n > 0; n--) define(doc, rand.pick(NAMES), generate(rand, 0));
    roundTrips(`generated ${i} compact`, Buffer.from(JSON.stringify(doc)), rand, 3, { indent: undefined });
    roundTrips(`generated ${i} pretty`, Buffer.from(JSON.stringify(doc, null, 2)), rand, 3, { indent: 2 });
    roundTrips(`generated ${i} tabs`, Buffer.from(JSON.stringify(doc, null, '\t')), rand, 3, { indent: '\t' });
    roundTrips(`generated ${i} loose`, Buffer.from(writeLoose(doc, rand)), rand, 3, null);
  }
});

// What the caller's JavaScript around the helpers can do: properties on
// Object.prototype (inherited by the native answers and by edit entries),
// setters there that run while an answer is built, own properties that
// shadow a view's place, and Proxy key paths.
test('the helpers read own properties only, and every error they make has a code', () => {
  const helpers = {
    setProperty: (b, k) => setProperty(b, k, '2'),
    deleteProperty: (b, k) => deleteProperty(b, k),
    'applyEdits set': (b, k) => applyEdits(b, [{ keyPath: k, value: '2' }]),
    'applyEdits delete': (b, k) => applyEdits(b, [{ keyPath: k, delete: true }]),
  };
  const polluted = (name, value, fn) => {
    Object.defineProperty(Object.prototype, name, { ...value, configurable: true });
    try {
      return fn();
    } finally {
      delete Object.prototype[name];
    }
  };
  // Inherited names change nothing.
  for (const [name, value] of [['previous', 'x'], ['delete', true], ['value', '9'], ['keyPath', ['z']]]) {
    polluted(name, { value, writable: true }, () => {
      assert.equal(setProperty(Buffer.from('{}'), ['a'], '1').toString(), '{"a":1}', name);
      assert.equal(applyEdits(Buffer.from('{}'), [{ keyPath: ['a'], value: '1' }]).toString(), '{"a":1}', name);
      assert.equal(applyEdits(Buffer.from('{"a":1,"b":2}'), [{ keyPath: ['b'], value: '3' }, { keyPath: ['a'], delete: true }]).toString(), '{"b":3}', name);
    });
  }
  for (const [label, fn] of Object.entries(helpers)) {
    for (const name of ['kind', 'start', 'end', 'previous']) {
      // A setter that detaches the buffer, or keeps a value for itself,
      // where an answer object would be built: the helpers make none (the
      // edit engine answers in native code), so such setters never run.
      const bytes = new Uint8Array(Buffer.from('{"a":1}'));
      const detach = {
        set(v) {
          if (bytes.byteLength) structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
          Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
        },
      };
      const key = name === 'previous' ? ['b'] : ['a'];
      const edited = (k) => (/delete/i.test(label) ? (k[0] === 'a' ? '{}' : '{"a":1}') : k[0] === 'a' ? '{"a":2}' : '{"a":1,"b":2}');
      polluted(name, detach, () => assert.equal(fn(bytes, key).toString(), edited(key), `${label} ${name}`));
      polluted(name, { set() {} }, () => assert.equal(fn(Buffer.from('{"a":1}'), key).toString(), edited(key), `${label} ${name}`));
    }
    // A view whose own properties lie about its place.
    const padded = Buffer.from('xx{"a":1}');
    const liar = padded.subarray(2);
    Object.defineProperty(liar, 'byteOffset', { value: 0 });
    Object.defineProperty(liar, 'byteLength', { value: 3 });
    const result = fn(liar, ['a']).toString();
    assert.ok(result === '{"a":2}' || result === '{}', `${label}: ${result}`);
    // A Proxy key path is taken as getIn takes it: refused natively, read
    // as an array by the WebAssembly build's host layer.
    const proxy = new Proxy(['a'], {});
    let refused = null;
    try {
      getIn(Buffer.from('{"a":1}'), proxy);
    } catch (error) {
      refused = error;
    }
    if (refused) {
      assert.equal(refused.message, 'Given napi value is not an array');
      const e = throwsWith(assert, () => fn(Buffer.from('{"a":1}'), proxy), 'InvalidArg');
      assert.match(e.message, /Given napi value is not an array$/, label);
    } else {
      assert.deepEqual(fn(Buffer.from('{"a":1}'), proxy), fn(Buffer.from('{"a":1}'), ['a']), label);
    }
  }
});
