'use strict';

// applyEdits against its definition: the same edits applied one after
// another with setProperty and deleteProperty, on generated texts with
// repeated names, nested paths and every spacing, and on the fixtures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { applyEdits } = require('..');
const { editsInOrder: inOrder, fixtures, parseStrict, prng, throwsWith } = require('./helpers');

function outcome(fn) {
  try {
    return { text: fn().toString('latin1') };
  } catch (error) {
    return { code: error.code, index: error.index };
  }
}

const NAMES = ['a', 'b', 'c', 'd'];
// Lone surrogates reach the lookup as U+FFFD, so these three name one member.
const SURROGATES = ['a', 'b', '\ud800', '\udc00', '\ufffd'];
const VALUES = ['7', '"new"', '{"a":1}', '{\n  "b": [2]\n}', '{}'];
const SPACED = VALUES.concat([' [ ] ', '\n1', '{} ', '\t"s"\n']);

// Text written by hand, so that names repeat and spacing varies.
function write(rand, depth, style, names) {
  if (depth > 2 || (depth > 0 && rand() < 0.3)) return rand.pick(['1', '"s"', 'null', '[1,{"a":2}]', '{}']);
  const count = rand.int(depth ? 4 : 5);
  const members = [];
  for (let i = 0; i < count; i++) {
    members.push(`${JSON.stringify(rand.pick(names))}:${style === 'compact' ? '' : ' '}${write(rand, depth + 1, style, names)}`);
  }
  if (style === 'compact') return `{${members.join(',')}}`;
  const pad = '  '.repeat(depth + 1);
  const close = '  '.repeat(depth);
  if (style === 'loose') return `{ ${members.join(' ,\n ')} }`;
  if (style === 'spaced') return `{${members.join(', ')}}`;
  return members.length ? `{\n${pad}${members.join(`,\n${pad}`)}\n${close}}` : `{\n${close}}`;
}

function randomEdits(rand, names, values) {
  const edits = [];
  for (let n = 1 + rand.int(5); n > 0; n--) {
    const keyPath = Array.from({ length: 1 + rand.int(2) }, () => rand.pick(names.concat(['e'])));
    if (rand() < 0.35) edits.push({ keyPath, delete: true });
    else edits.push({ keyPath, value: rand.pick(values) });
  }
  return edits;
}

test('random edit lists give the bytes that applying them one by one gives', () => {
  const variants = [
    ['plain names and values', 1414, NAMES, VALUES],
    ['lone surrogates in names', 2215, SURROGATES, VALUES],
    ['values with spaces around them', 3016, NAMES, SPACED],
  ];
  for (const [variant, seed, names, values] of variants) {
    const rand = prng(seed);
    let succeeded = 0;
    for (let i = 0; i < 4000; i++) {
      const style = rand.pick(['compact', 'pretty', 'loose', 'spaced']);
      const bytes = Buffer.from(write(rand, 0, style, names));
      const edits = randomEdits(rand, names, values);
      const expected = outcome(() => inOrder(bytes, edits));
      assert.deepEqual(outcome(() => applyEdits(bytes, edits)), expected, `${variant}: ${bytes} ${JSON.stringify(edits)}`);
      if (expected.text !== undefined) succeeded++;
    }
    assert.ok(succeeded > 500, `${variant}: only ${succeeded} lists succeeded`);
  }
});

test('a version publish on every fixture, compact and pretty-printed', () => {
  for (const [name, served] of fixtures()) {
    const pretty = Buffer.from(JSON.stringify(parseStrict(served), null, 2));
    for (const bytes of [served, pretty]) {
      const doc = parseStrict(bytes);
      const latest = doc['dist-tags'].latest;
      const manifest = { ...doc.versions[latest], version: '99.0.0' };
      const edits = [
        { keyPath: ['versions', '99.0.0'], value: JSON.stringify(manifest) },
        { keyPath: ['dist-tags', 'latest'], value: '"99.0.0"' },
        { keyPath: ['time', '99.0.0'], value: '"2026-12-24T00:00:00.000Z"' },
        { keyPath: ['time', 'modified'], value: '"2026-12-24T00:00:00.000Z"' },
        { keyPath: ['readme'], delete: true },
      ];
      const result = applyEdits(bytes, edits);
      assert.ok(result.equals(inOrder(bytes, edits)), name);
      const after = parseStrict(result);
      assert.deepEqual(after.versions['99.0.0'], manifest, name);
      assert.equal(after['dist-tags'].latest, '99.0.0', name);
      assert.equal('readme' in after, false, name);
    }
  }
});

test('edits that build on earlier ones: overlaps and paths made by an earlier edit', () => {
  const cases = [
    ['{"a":1}', [{ keyPath: ['a'], delete: true }, { keyPath: ['b'], value: '2' }], '{"b":2}'],
    ['{}', [{ keyPath: ['a'], value: '1' }, { keyPath: ['b'], value: '2' }], '{"a":1,"b":2}'],
    ['{}', [{ keyPath: ['a'], value: '{}' }, { keyPath: ['a', 'b'], value: '2' }], '{"a":{"b":2}}'],
    ['{}', [{ keyPath: ['a'], value: '{"b":1}' }, { keyPath: ['a', 'b'], delete: true }], '{"a":{}}'],
    ['{"a":1,"b":2}', [{ keyPath: ['a'], delete: true }, { keyPath: ['b'], delete: true }], '{}'],
    ['{"a":{"b":1}}', [{ keyPath: ['a', 'b'], value: '2' }, { keyPath: ['a'], value: '3' }], '{"a":3}'],
    ['{"a":1}', [{ keyPath: ['a'], value: '2' }, { keyPath: ['a'], value: '3' }], '{"a":3}'],
    ['{\n  "a": 1\n}', [{ keyPath: ['a'], value: '{\n"x": 1}' }, { keyPath: ['b'], value: '2' }], null],
    // Lone surrogates name the member U+FFFD names.
    ['{"a":1}', [{ keyPath: ['\ud800'], value: '{"b":1}' }, { keyPath: ['\ufffd', 'b'], delete: true }], '{"a":1,"\ufffd":{}}'],
    ['{"a":1}', [{ keyPath: ['\udc00'], value: '{}' }, { keyPath: ['\ud800', 'x'], value: '2' }], '{"a":1,"\ufffd":{"x":2}}'],
    // The delete cuts the space after the value set before it.
    ['{\n  "time": {},\n  "x": 1\n}', [{ keyPath: ['time'], value: ' [ ] ' }, { keyPath: ['x'], delete: true }], '{\n  "time":  [ ]\n}'],
  ];
  for (const [text, edits, expected] of cases) {
    const bytes = Buffer.from(text);
    const result = applyEdits(bytes, edits).toString();
    assert.equal(result, inOrder(bytes, edits).toString(), text);
    if (expected !== null) assert.equal(result, expected, text);
  }
});

test('a failing list throws with the index of the failing edit', () => {
  const bytes = Buffer.from('{"a":1,"b":{}}');
  const edits = (...rest) => [{ keyPath: ['a'], value: '2' }, ...rest];
  const cases = [
    [edits({ keyPath: ['x', 'y'], value: '1' }), 'ParentNotFound', 1],
    [edits({ keyPath: ['b'], value: '3' }, { keyPath: ['b', 'c'], value: '1' }), 'ParentNotObject', 2],
    [edits({ keyPath: ['a', 'y'], delete: true }), 'InvalidArg', 1],
    [edits({ keyPath: ['b'], value: '{' }), 'InvalidArg', 1],
    [edits({ keyPath: ['b'], value: 2 }), 'InvalidArg', 1],
    [edits({ keyPath: 'b', value: '2' }), 'InvalidArg', 1],
    [edits({ keyPath: [], value: '2' }), 'InvalidArg', 1],
    [edits(null), 'InvalidArg', 1],
    [edits({ keyPath: ['b'], value: '1', delete: true }), 'InvalidArg', 1],
    [edits({ keyPath: ['b'], delete: 'yes' }), 'InvalidArg', 1],
  ];
  for (const [list, code, index] of cases) {
    const error = throwsWith(assert, () => applyEdits(bytes, list), code, new RegExp(`^edit ${index}: `));
    assert.equal(error.index, index, JSON.stringify(list));
  }
  throwsWith(assert, () => applyEdits(bytes, { length: 0 }), 'InvalidArg', 'edits must be an array');
  throwsWith(assert, () => applyEdits(Buffer.from('{"a":'), [{ keyPath: ['a'], value: '1' }]), 'InvalidArg', /^edit 0: /);
  // No edit is a copy; the input is never changed.
  const copy = applyEdits(bytes, []);
  assert.ok(copy.equals(bytes));
  copy[1] = 0x20;
  applyEdits(bytes, edits({ keyPath: ['c'], value: '1' }));
  assert.equal(bytes.toString(), '{"a":1,"b":{}}');
});
