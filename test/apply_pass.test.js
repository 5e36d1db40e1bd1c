'use strict';

// The one pass against the edits applied in order (setProperty and
// deleteProperty one after another, each at the place its position gives),
// bytes and errors compared, on seeded random lists that favour what the
// pass must get right: neighbours deleted together, many members added to
// one object, sets under members an earlier edit added, deep paths, lone
// surrogates, values with spaces around them; and on texts that do not
// validate.
const test = require('node:test');
const assert = require('node:assert/strict');
const { applyEdits, setProperty, Package } = require('..');
const { editsInOrder } = require('./helpers');

// The list is read before any edit is made: a value that is not one JSON
// value fails first, at its own index.
function inOrder(bytes, edits) {
  edits.forEach((edit, index) => {
    if (edit.delete) return;
    try {
      setProperty(Buffer.from('{}'), ['v'], edit.value);
    } catch (error) {
      error.index = index;
      throw error;
    }
  });
  return editsInOrder(bytes, edits);
}

function outcome(fn) {
  try {
    return { text: fn().toString('latin1') };
  } catch (error) {
    return { index: error.index, code: error.code, message: error.message.replace(/^edit \d+: /, '') };
  }
}

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const NAMES = ['a', 'b', 'c', 'd', 'time', 'x\ud800', 'x\udc00', 'é', 'q"\\n', 'k1', 'k2', 'k3'];

function makeDoc(rand, depth = 0) {
  const doc = {};
  const n = Math.floor(rand() * 5);
  for (let i = 0; i < n; i++) {
    const name = NAMES[Math.floor(rand() * 6)] + (rand() < 0.5 ? '' : i);
    doc[name] = depth < 3 && rand() < 0.5 ? makeDoc(rand, depth + 1) : Math.floor(rand() * 100);
  }
  return doc;
}

const LAYOUTS = [
  (v) => JSON.stringify(v),
  (v) => JSON.stringify(v, null, 2),
  (v) => JSON.stringify(v, null, '\t').replace(/\n/g, '\r\n'),
  (v) => ` ${JSON.stringify(v, null, 1).replace(/,/g, ' ,')}\n`,
  (v) => JSON.stringify(v).replace(/,"/g, ', "').replace(/":/g, '": '),
];

// Long values too: a new member's spacing is read back over a few hundred
// bytes first, then over a few kilobytes.
const VALUES = ['1', '"s"', '{}', '{"a":1}', '{\n  "b": {}\n}', ' 2 ', '\n[1]\n', 'null', '{ "c" : { } }', '"\ud800"',
  JSON.stringify('x'.repeat(700)), JSON.stringify({ d: Array.from({ length: 60 }, (_, i) => `v${i}`) }, null, 1)];
// Values that fail, each in its own way: a \u without four digits, two
// values, a cut one, bytes that are not UTF-8, not a text at all.
const BAD = ['"\\u12"', '1 2', '{"a":', Buffer.from([0x22, 0xff, 0x22]), 5];

// Paths into the document as it is and into members the list adds.
function makeEdits(rand, doc) {
  const paths = [];
  const walk = (o, path) => {
    for (const k of Object.keys(o)) {
      paths.push([...path, k]);
      if (o[k] && typeof o[k] === 'object') walk(o[k], [...path, k]);
    }
  };
  walk(doc, []);
  const edits = [];
  const count = 1 + Math.floor(rand() * 12);
  for (let i = 0; i < count; i++) {
    const r = rand();
    let keyPath;
    if (paths.length && r < 0.6) {
      // Neighbours: the path after the last one, often.
      const at = edits.length && rand() < 0.5 ? Math.min(paths.length - 1, paths.indexOf(edits.at(-1).keyPath) + 1) : Math.floor(rand() * paths.length);
      keyPath = paths[Math.max(0, at)];
    } else {
      const base = paths.length && rand() < 0.7 ? paths[Math.floor(rand() * paths.length)] : [];
      keyPath = [...base.slice(0, Math.floor(rand() * (base.length + 1))), NAMES[Math.floor(rand() * NAMES.length)]];
    }
    if (rand() < 0.4) {
      edits.push({ keyPath, delete: true });
    } else {
      const value = rand() < 0.03 ? BAD[Math.floor(rand() * BAD.length)] : VALUES[Math.floor(rand() * VALUES.length)];
      edits.push({ keyPath, value });
      // Later edits may go under what this one sets.
      if (typeof value === 'string' && value.includes('{')) paths.push([...keyPath, 'a'], [...keyPath, 'b']);
    }
    paths.push(keyPath);
  }
  return edits;
}

test('the one pass gives the bytes and errors of the edits in order', () => {
  const rand = random(25);
  let failures = 0;
  for (let round = 0; round < 3000; round++) {
    const doc = makeDoc(rand);
    const text = Buffer.from(LAYOUTS[round % LAYOUTS.length](doc));
    const edits = makeEdits(rand, doc);
    const expected = outcome(() => inOrder(text, edits));
    if (expected.message) failures++;
    const label = `${text} ${JSON.stringify(edits)}`;
    assert.deepEqual(outcome(() => applyEdits(text, edits)), expected, label);
    assert.deepEqual(outcome(() => new Package(text).applyEdits(edits)), expected, label);
    // Texts that do not validate: after their value, which no edit reads,
    // and inside it, where an edit that reads that far fails.
    for (const broken of [Buffer.from(`${text} x`), Buffer.from(text.toString().replace(/}\s*$/, ']'))]) {
      assert.deepEqual(outcome(() => applyEdits(broken, edits)), outcome(() => inOrder(broken, edits)), `${broken} ${JSON.stringify(edits)}`);
    }
  }
  // The lists reach the errors too.
  assert.ok(failures > 100, `${failures} failing lists`);
});

test('many members added to one object, then deleted side by side', () => {
  for (const layout of LAYOUTS) {
    // A value longer than the few kilobytes a new member's spacing is
    // looked for in.
    const long = { deps: Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`d${i}`, '^1.0.0'])) };
    const text = Buffer.from(layout({ name: 'p', versions: { '0.0.1': long }, time: { '0.0.1': 't' } }));
    const edits = [];
    for (let i = 0; i < 300; i++) {
      edits.push({ keyPath: ['versions', `1.0.${i}`], value: `{"version":"1.0.${i}"}` });
      edits.push({ keyPath: ['time', `1.0.${i}`], value: '"t"' });
      if (i % 7 === 0) edits.push({ keyPath: ['versions', `1.0.${i}`, 'dist'], value: '{"x":1}' });
      if (i % 50 === 0) edits.push({ keyPath: ['versions', `1.1.${i}`], value: layout(long) });
    }
    for (let i = 0; i < 300; i += 2) edits.push({ keyPath: ['time', `1.0.${i}`], delete: true }, { keyPath: ['time', `1.0.${i + 1}`], delete: true });
    edits.push({ keyPath: ['time', '0.0.1'], delete: true }, { keyPath: ['time', 'modified'], value: '"m"' });
    const expected = inOrder(text, edits);
    assert.ok(applyEdits(text, edits).equals(expected));
    assert.ok(new Package(text).applyEdits(edits).equals(expected));
    JSON.parse(expected);
  }
});

test('members no edit names are passed over as one, even beside a member named ""', () => {
  // Enough lookups in `o` for its names to be indexed; the members the list
  // never names lie on both sides of the ones it does.
  const o = { u0: 0, u1: [1, { '': 1 }], '': 'e', u2: '"', b: 1 };
  for (let i = 0; i < 12; i++) Object.assign(o, { [`a${i}`]: i, [`v${i}`]: { x: i } });
  const edits = [];
  for (let i = 0; i < 12; i++) edits.push({ keyPath: ['o', `a${i}`], value: `${i + 100}` });
  edits.push({ keyPath: ['o', ''], value: '2' }, { keyPath: ['o', 'b'], delete: true }, { keyPath: ['o', 'new'], value: '{"y":1}' });
  edits.push({ keyPath: ['top'], value: '3' });
  const expected = { ...o, '': 2, new: { y: 1 } };
  delete expected.b;
  for (let i = 0; i < 12; i++) expected[`a${i}`] = i + 100;
  for (const layout of LAYOUTS) {
    const text = Buffer.from(layout({ z: 1, o, w: { '': 0 } }));
    const result = new Package(text).applyEdits(edits);
    assert.ok(result.equals(inOrder(text, edits)), layout.toString());
    assert.ok(applyEdits(text, edits).equals(result));
    assert.deepEqual(JSON.parse(result), { z: 1, o: expected, w: { '': 0 }, top: 3 });
  }
  // A repeated "": deleting the first leaves the next for the set.
  const many = Array.from({ length: 12 }, (_, i) => `"a${i}":${i}`).join(',');
  const text = Buffer.from(`{"o":{"":1,"u":0,"":2,"v":[3],${many}}}`);
  const twice = edits.slice(0, 12).concat([{ keyPath: ['o', ''], delete: true }, { keyPath: ['o', ''], value: '5' }]);
  const result = new Package(text).applyEdits(twice);
  assert.ok(result.equals(inOrder(text, twice)));
  assert.match(result.toString(), /^\{"o":\{"u":0,"":5,"v":\[3\],"a0":100,/);
});

test('a new member after a string with a \\u that four hexadecimal digits do not follow is spaced as reading back gives', () => {
  // Reading back, the quote after that \u opens the string, so no spacing
  // is found there, whether the text validates or the pass reads it checked.
  const text = String.raw`{"a": 1, "d": {"k": 2, "l": "x\u"000Z"}}`;
  const edits = [{ keyPath: ['d', 'n'], value: '1' }, { keyPath: ['a'], value: '2' }];
  const expected = String.raw`{"a": 2, "d": {"k": 2, "l": "x\u"000Z","n":1}}`;
  assert.equal(new Package(Buffer.from(text)).applyEdits(edits).toString(), expected);
  assert.equal(applyEdits(Buffer.from(text), edits).toString(), expected);
  assert.equal(applyEdits(Buffer.from(`${text} x`), edits).toString(), `${expected} x`);
  assert.equal(applyEdits(Buffer.from(text.replace(/}$/, ']')), edits).toString(), expected.replace(/}$/, ']'));
  assert.equal(setProperty(Buffer.from(text), ['d', 'n'], '1').toString(), expected.replace('"a": 2', '"a": 1'));
});

test('texts broken at any byte: the one pass reads as far as the edits in order would', () => {
  const rand = random(31);
  const BREAKS = ['}', ']', ',', '"', 'x', '\\', ':', '{', '1', Buffer.from([0xff])];
  let succeeded = 0;
  for (let round = 0; round < 2000; round++) {
    const doc = makeDoc(rand);
    const text = Buffer.from(LAYOUTS[round % LAYOUTS.length](doc));
    const at = Math.floor(rand() * text.length);
    const replaced = rand() < 0.5 ? 1 : 0;
    const broken = Buffer.concat([text.subarray(0, at), Buffer.from(BREAKS[Math.floor(rand() * BREAKS.length)]), text.subarray(at + replaced)]);
    const edits = makeEdits(rand, doc);
    const expected = outcome(() => inOrder(broken, edits));
    if (expected.text !== undefined) succeeded++;
    assert.deepEqual(outcome(() => applyEdits(broken, edits)), expected, `${broken} ${JSON.stringify(edits)}`);
  }
  assert.ok(succeeded > 80, `${succeeded} lists succeeded`);
});
