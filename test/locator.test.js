'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { getIn, hasIn } = require('..');
const { throwsWith, at, fixtures, parseStrict, prng, detachingPath, wasm } = require('./helpers');

const invalidType = (found) => `invalid type: ${found}, expected a JSON object`;

test('spans of found values; null and false for absent ones', () => {
  const cases = [
    ['{"a":{"b":[1,2]},"c":"x"}', ['a', 'b'], [10, 15]],
    ['{"a":{"b":[1,2]},"c":"x"}', ['a'], [5, 16]],
    ['{"a":{"b":[1,2]},"c":"x"}', ['c'], [21, 24]],
    ['{"a":{"b":[1,2]},"c":"x"}', ['d'], null],
    ['{}', ['a'], null],
    ['{ "a" : 1 , "b" : 2 }', ['a'], [8, 9]],
    ['{"a":1,"a":2}', ['a'], [5, 6]],
    ['{"a\\u0062":1}', ['ab'], [11, 12]],
    ['{"a\\u0062":1}', ['a\\u0062'], null],
    ['{"a":1} junk', ['a'], [5, 6]],
    ['{"k":"\\ud83d\\ude00","b":{"\\ud83d\\ude00":true}}', ['b', '\u{1f600}'], [40, 44]],
    ['  {"a" : {"b" :\n 7 \n} }', ['a', 'b'], [17, 18]],
    ['{"a":1,"b":{}}', ['b', 'c'], null],
  ];
  for (const [text, path, span] of cases) {
    const bytes = Buffer.from(text);
    assert.deepEqual(getIn(bytes, path), span && { start: span[0], end: span[1] }, `${text} ${path}`);
    assert.equal(hasIn(bytes, path), span !== null);
  }
  const span = getIn(Buffer.from('{"a":[1]}'), ['a']);
  assert.deepEqual(Object.keys(span), ['start', 'end']);
});

test('bytes after the located value are never examined', () => {
  const bytes = Buffer.concat([Buffer.from('{"a":1,"b":"'), Buffer.from([0xff]), Buffer.from('"')]);
  assert.deepEqual(getIn(bytes, ['a']), { start: 5, end: 6 });
  throwsWith(assert, () => getIn(bytes, ['b']), 'InvalidArg', /^Invalid UTF-8 characters in json at line 1 column 13\n/);
});

test('failed lookups throw the reader error message', () => {
  const cases = [
    ['{"a":1}', ['a', 'b'], 5, invalidType('integer `1`')],
    ['{"a":1,}', ['b'], 7, `Expected this character to be '"' or '}'`],
    ['[1]', ['a'], 2, invalidType('sequence')],
    ['{"a":null}', ['a', 'b'], 8, 'invalid type: null, expected a JSON object'],
    ['{"a":true}', ['a', 'b'], 8, invalidType('boolean `true`')],
    ['{"a":-12}', ['a', 'b'], 7, invalidType('integer `-12`')],
    ['{"a":1.5}', ['a', 'b'], 7, invalidType('floating point `1.5`')],
    ['{"a":1e3}', ['a', 'b'], 7, invalidType('floating point `1000.0`')],
    ['{"a":1e999}', ['a', 'b'], 9, 'Float number must be finite, not be Infinity or NaN'],
    ['{"a":"x\\"y"}', ['a', 'b'], 10, invalidType('string "x\\"y"')],
    ['{"a":1', ['b'], 5, 'EOF while parsing'],
    ['{"a" 1}', ['b'], 5, "Expected this character to be a ':' while parsing"],
    ['{"a":1 "b":2}', ['b'], 7, "Expected this character to be either a ',' or a '}' while parsing"],
    ['{"a":[1 2],"b":2}', ['b'], 8, "Expected this character to be either a ',' or a ']' while parsing"],
    ['{"a":nul,"b":2}', ['b'], 8, 'Invalid literal (`true`, `false`, or a `null`) while parsing'],
    ['{"a":-,"b":2}', ['b'], 6, 'Invalid number'],
    ['x', ['a'], 0, 'Invalid JSON value'],
    ['{"a\\uZZZZ":1}', ['b'], 5, 'Invalid unicode code point'],
    ['{"\\ud800":1}', ['b'], 7, 'Invalid surrogate Unicode code point'],
    ['{"a\tb":1}', ['b'], 3, 'Control character found while parsing a string'],
  ];
  for (const [text, path, x, reason] of cases) {
    const e = throwsWith(assert, () => getIn(Buffer.from(text), path), 'InvalidArg');
    assert.equal(e.message.slice(0, e.message.indexOf(' at line ')), reason, text);
    // Where the error position is fixed above, the whole message must match.
    if (!/surrogate|unicode/.test(reason)) assert.equal(e.message, at(text, x, reason), text);
    assert.equal(e.cause, undefined);
    throwsWith(assert, () => hasIn(Buffer.from(text), path), 'InvalidArg', e.message);
  }
});

test('the invalid-type message of the key applied to a number, in full', () => {
  const e = throwsWith(assert, () => getIn(Buffer.from('{"a":1}'), ['a', 'b']), 'InvalidArg');
  assert.equal(e.message, 'invalid type: integer `1`, expected a JSON object at line 1 column 6\n\n\t{"a":1}\n\t.....^.\n');
});

test('the context window widens over multi-byte characters', () => {
  // x = 16 and x - 8 falls on the second byte of an é, so the window starts
  // one byte earlier; the marker counts bytes.
  const text = '{"a\u00e9\u00e9\u00e9\u00e9":1 ,}';
  const e = throwsWith(assert, () => getIn(Buffer.from(text), ['x']), 'InvalidArg');
  assert.equal(e.message, `Expected this character to be '"' or '}' at line 1 column 17\n\n\t\u00e9\u00e9":1 ,}\n\t.........^\n`);
});

test('argument errors, bad bytes first', () => {
  const bytes = Buffer.from('{}');
  throwsWith(assert, () => getIn('{}', ['a']), 'InvalidArg', 'Get TypedArray info failed');
  throwsWith(assert, () => getIn('{}', []), 'InvalidArg', 'Get TypedArray info failed');
  throwsWith(assert, () => getIn(bytes, []), 'InvalidArg', 'paths should not be empty array');
  throwsWith(assert, () => hasIn(bytes, 'a'), 'InvalidArg', 'Given napi value is not an array');
  throwsWith(assert, () => getIn(bytes, undefined), 'InvalidArg', 'Given napi value is not an array');
  for (const bad of [1, null, undefined, {}, Symbol('s'), 10n, ['x']]) {
    const e = throwsWith(assert, () => getIn(bytes, ['a', bad]), 'StringExpected');
    assert.match(e.message, /index `1`.*cannot be converted to a string/);
  }
  throwsWith(assert, () => getIn(bytes, ['a', 5]), 'StringExpected', /the number `5`/);
});

test('an exception thrown while the key path is read propagates as it is', () => {
  const boom = new TypeError('boom');
  const path = ['a'];
  Object.defineProperty(path, 1, { get() { throw boom; }, enumerable: true });
  assert.throws(() => getIn(Buffer.from('{}'), path), (e) => e === boom);
  const first = [];
  Object.defineProperty(first, 0, { get() { throw boom; } });
  assert.throws(() => hasIn(Buffer.from('{}'), first), (e) => e === boom);
});

test('a key path that detaches the buffer while it is read sees no stale bytes', () => {
  const bytes = new Uint8Array(Buffer.from('{"a":{"b":1}}'));
  // The view is empty now, so the text is empty: an orderly EOF. WebAssembly
  // copied the bytes when the call began, and answers over them.
  if (wasm) assert.deepEqual(getIn(bytes, detachingPath(bytes)), { start: 10, end: 11 });
  else throwsWith(assert, () => getIn(bytes, detachingPath(bytes)), 'InvalidArg', /^EOF while parsing/);
});

test('every top-level member of every fixture, against JSON.parse', () => {
  for (const [name, bytes] of fixtures()) {
    const doc = parseStrict(bytes);
    for (const key of Object.keys(doc)) {
      const span = getIn(bytes, [key]);
      assert.deepEqual(JSON.parse(bytes.subarray(span.start, span.end)), doc[key], `${name} ${key}`);
    }
    for (const v of Object.keys(doc.versions).slice(0, 50)) {
      const span = getIn(bytes, ['versions', v, 'dist']);
      if (!doc.versions[v].dist) continue;
      assert.deepEqual(JSON.parse(bytes.subarray(span.start, span.end)), doc.versions[v].dist);
    }
  }
});

test('generated documents: every key path, against JSON.parse', () => {
  const rand = prng(7);
  const names = ['a', 'b', 'é', 'a"b', 'x\\y', '\u{1f600}', ''];
  const gen = (depth) => {
    const r = rand.int(depth > 3 ? 5 : 7);
    if (r === 0) return rand.int(1000) - 500;
    if (r === 1) return rand.pick(['s', 'é\n', '"q"', '']);
    if (r === 2) return rand.pick([true, false, null, 1.5e-7]);
    if (r === 3) return [gen(depth + 1), gen(depth + 1)];
    const o = {};
    for (let i = rand.int(4); i > 0; i--) o[rand.pick(names)] = gen(depth + 1);
    return o;
  };
  const walk = (bytes, value, path) => {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return;
    for (const [k, v] of Object.entries(value)) {
      const p = [...path, k];
      const span = getIn(bytes, p);
      assert.deepEqual(JSON.parse(bytes.subarray(span.start, span.end)), v);
      walk(bytes, v, p);
    }
  };
  for (let i = 0; i < 300; i++) {
    const doc = { root: gen(0) };
    for (const indent of [0, 2, '\t']) {
      const bytes = Buffer.from(JSON.stringify(doc, null, indent));
      walk(bytes, doc, []);
      assert.equal(getIn(bytes, ['missing']), null);
    }
  }
});
