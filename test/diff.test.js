'use strict';

// diff: added versions with manifest spans, removed versions.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { Package } = require('..');
const { fixtures, parseStrict, prng, throwsWith } = require('./helpers');
const { write, randomText } = require('./jsonwrite');

const pkg = (text) => new Package(Buffer.from(text));

test('diff: table of documents and arguments', () => {
  const cases = [
    // The worked example: the span of 1.1.0 stops before the blank.
    ['{"versions":{"1.0.0":{"a":1},"1.1.0":{"b":2} }}', ['1.0.0', '0.9.0', '0.9.0'], [['1.1.0', [37, 44]]], ['0.9.0']],
    ['{"versions":{"1.0.0":{"a":1},"1.1.0":{"b":2} }}', [], [['1.0.0', [21, 28]], ['1.1.0', [37, 44]]], []],
    ['{"versions":{"1.0.0":{"a":1},"1.1.0":{"b":2} }}', ['1.1.0', '1.0.0'], [], []],
    ['{"versions":{"1.0.0":{"a":1},"1.1.0":{"b":2} }}', ['1.1.0', '1.0.0', '2.0.0', '1.1.0', '2.0.0'], [], ['2.0.0']],
    // Document order for added, argument order for removed.
    ['{"versions":{"z":1,"a":2,"m":3}}', ['q', 'c', 'a', 'b', 'c'], [['z', [17, 18]], ['m', [29, 30]]], ['q', 'c', 'b']],
    // A repeated version: reported once, in its first place, with the last span.
    ['{"versions":{"1":{"a":1},"2":{},"1":{"b":22}}}', [], [['1', [36, 44]], ['2', [29, 31]]], []],
    ['{"versions":{"1":{"a":1},"2":{},"1":{"b":22}}}', ['1'], [['2', [29, 31]]], []],
    // No versions: both empty whatever the argument.
    ['{"name":"x"}', ['1.0.0'], [], []],
    ['{}', ['1.0.0'], [], []],
    ['[{"versions":{"1":{}}}]', ['1.0.0'], [], []],
    ['"versions"', [], [], []],
    ['{"a":{"versions":{"1":{}}}}', ['2'], [], []],
    // versions of another kind, or empty: every distinct argument is removed.
    ['{"versions":{}}', ['1.0.0'], [], ['1.0.0']],
    ['{"versions":{ \n }}', ['b', 'a', 'b'], [], ['b', 'a']],
    ['{"versions":[]}', ['1.0.0'], [], ['1.0.0']],
    ['{"versions":["1.0.0"]}', ['1.0.0'], [], ['1.0.0']],
    ['{"versions":"1.0.0"}', ['1.0.0'], [], ['1.0.0']],
    ['{"versions":null}', ['1.0.0'], [], ['1.0.0']],
    ['{"versions":1}', [], [], []],
    // The first top-level versions member is the one read.
    ['{"versions":{"1":{}},"versions":{"2":{}}}', [], [['1', [17, 19]]], []],
    // Names are unescaped before comparing, and compared byte for byte.
    ['{"versions":{"1.0.0-\\u0061":{}}}', ['1.0.0-a'], [], []],
    ['{"versions":{"1.0.0-\\u0061":{}}}', [], [['1.0.0-a', [28, 30]]], []],
    ['{"versions":{"1.0.0-\\u0061":{}}}', ['1.0.0-\\u0061'], [['1.0.0-a', [28, 30]]], ['1.0.0-\\u0061']],
    ['{"versions":{"\\ud83d\\ude00":{},"é":{}}}', ['😀', 'e\u0301'], [['é', [36, 38]]], ['e\u0301']],
    ['{"versions":{"1.0.0":{}}}', ['1.0.0 ', '1.0.0'], [], ['1.0.0 ']],
    ['{"versions":{"":{}}}', [''], [], []],
    ['{"versions":{"":{}}}', [], [['', [16, 18]]], []],
    // Values of any kind get a span; trailing whitespace is never included.
    ['{"versions":{"1":"x" \n\t\r ,"2":[1, 2] ,"3":null\n}}', [], [['1', [17, 20]], ['2', [30, 36]], ['3', [42, 46]]], []],
    ['{ "versions" : { "1.0.0" : { "a" : 1 } \r\n } }', [], [['1.0.0', [27, 38]]], []],
    // A member whose name does not decode is passed over; the walk goes on.
    ['{"versions":{"1":{},"2\\uZZZZ":{},"3":{}}}', ['3'], [['1', [17, 19]]], []],
    ['{"versions":{"1\\ud800":{},"3":{}}}', ['3'], [], []],
    ['{"x\\uZZZZ":1,"versions":{"1":{}}}', ['2'], [['1', [29, 31]]], ['2']],
  ];
  for (const [text, versions, added, removed] of cases) {
    const result = pkg(text).diff(versions);
    assert.deepEqual(Object.keys(result), ['addedVersions', 'removedVersions'], text);
    assert.deepEqual(result, { addedVersions: added, removedVersions: removed }, `${text} ${JSON.stringify(versions)}`);
  }
});

test('diff: the argument must be an array of strings', () => {
  for (const text of ['{"versions":{"1":{}}}', '{}']) {
    const p = pkg(text);
    for (const bad of [undefined, null, '1.0.0', 1, { 0: '1.0.0', length: 1 }, new Set(['1'])]) {
      throwsWith(assert, () => p.diff(bad), 'InvalidArg', 'Given napi value is not an array');
    }
    throwsWith(assert, () => p.diff(), 'InvalidArg', 'Given napi value is not an array');
    const error = throwsWith(assert, () => p.diff(['1.0.0', 5]), 'StringExpected');
    assert.match(error.message, /index `1`/);
    throwsWith(assert, () => p.diff([new String('1')]), 'StringExpected');
    // An exception thrown while the argument is read is the one that surfaces.
    const thrower = ['1'];
    const mine = new Error('mine');
    Object.defineProperty(thrower, 0, { get() { throw mine; } });
    assert.throws(() => p.diff(thrower), (e) => e === mine);
    // Holes read as undefined.
    throwsWith(assert, () => p.diff([, '1']), 'StringExpected'); // eslint-disable-line no-sparse-arrays
  }
  // Extra arguments are ignored.
  assert.deepEqual(pkg('{"versions":{"1":{}}}').diff(['1'], 5), { addedVersions: [], removedVersions: [] });
});

// Checks a diff against JSON.parse of the same text: added holds every
// version not given, in document order, each span cutting out the manifest
// JSON.parse keeps; removed holds every distinct given version the document
// lacks, in argument order.
function checkDiff(bytes, skip, given, label, order) {
  const doc = parseStrict(bytes);
  const versions = doc && typeof doc === 'object' && !Array.isArray(doc) ? doc.versions : undefined;
  const result = new Package(bytes).diff(given);
  // Object.keys puts integer-like names first; `order` gives document order then.
  const have = versions && typeof versions === 'object' && !Array.isArray(versions) ? order || Object.keys(versions) : [];
  const givenSet = new Set(given);
  assert.deepEqual(result.addedVersions.map(([v]) => v), have.filter((v) => !givenSet.has(v)), `${label}: added`);
  const expectRemoved = versions === undefined ? [] : [...givenSet].filter((v) => !have.includes(v));
  assert.deepEqual(result.removedVersions, expectRemoved, `${label}: removed`);
  const doc0 = bytes.subarray(skip);
  for (const [version, [start, end]] of result.addedVersions) {
    assert.ok(start < end && end <= doc0.length, `${label}: span of ${version}`);
    assert.deepEqual(JSON.parse(doc0.subarray(start, end).toString()), versions[version], `${label}: manifest ${version}`);
  }
  return result;
}

test('diff: round trip on every fixture, compact, pretty, with leading whitespace and in slices', () => {
  const rnd = prng(11);
  for (const [name, original] of fixtures()) {
    const doc = parseStrict(original);
    const versions = Object.keys(doc.versions);
    const pretty = Buffer.from(JSON.stringify(doc, null, 2));
    const lead = '\n\t \r';
    const padded = Buffer.concat([Buffer.from(lead), original]);
    const pool = Buffer.alloc(original.length + 8);
    original.copy(pool, 5);
    const slice = pool.subarray(5, 5 + original.length);
    const omitted = new Set();
    while (omitted.size < Math.min(10, versions.length)) omitted.add(rnd.pick(versions));
    const allButTen = versions.filter((v) => !omitted.has(v));
    const givens = [[], allButTen, [...allButTen, 'gone-1', ...allButTen.slice(0, 5), 'gone-0'], versions];
    for (const [label, bytes, skip] of [['plain', original, 0], ['pretty', pretty, 0], ['leading whitespace', padded, lead.length], ['slice', slice, 0]]) {
      for (const given of givens) {
        const result = checkDiff(bytes, skip, given, `${name} ${label} (${given.length} given)`);
        if (given === allButTen) assert.equal(result.addedVersions.length, omitted.size);
      }
    }
    // The manifests cut from the bytes are the bytes of the document.
    const { addedVersions } = new Package(original).diff([]);
    assert.equal(addedVersions.length, versions.length);
    for (let i = 1; i < addedVersions.length; i++) assert.ok(addedVersions[i][1][0] > addedVersions[i - 1][1][1], 'spans in document order');
  }
});

test('diff: a small pooled Buffer, whose byteOffset is not zero', () => {
  Buffer.from('x'.repeat(17)); // move the pool's cursor
  const bytes = Buffer.from(' {"versions":{"1.0.0":{"a":[1]},"2.0.0":{}}}');
  assert.notEqual(bytes.byteOffset, 0);
  const result = checkDiff(bytes, 1, ['2.0.0', '3.0.0'], 'pooled');
  assert.deepEqual(result, { addedVersions: [['1.0.0', [21, 30]]], removedVersions: ['3.0.0'] });
});

test('diff: random documents with escaped and repeated versions against JSON.parse', () => {
  const rnd = prng(5);
  const pool = () => Array.from({ length: 8 }, () => randomText(rnd, 4));
  for (let round = 0; round < 400; round++) {
    const names = pool();
    const members = [];
    const n = rnd.int(10);
    for (let i = 0; i < n; i++) {
      const value = rnd() < 0.7 ? { members: [['v', i], ['s', randomText(rnd)]] } : rnd.pick([i, randomText(rnd), null, [i, { a: i }]]);
      members.push([rnd.pick(names), value]);
    }
    const top = [['name', 'x'], ['versions', { members }]];
    if (rnd() < 0.5) top.reverse();
    const text = write({ members: top }, rnd);
    const given = Array.from({ length: rnd.int(8) }, () => rnd.pick(rnd() < 0.7 ? names : pool()));
    checkDiff(Buffer.from(text), 0, given, text, [...new Set(members.map(([v]) => v))]);
  }
});

// Callers mostly pass the versions they have in document order, and the walk
// tries the next of them before its index: lists near document order, with
// repeats, swaps, gaps and strangers on either side.
test('diff: lists near document order, with repeats on either side', () => {
  const cases = [
    [['a', 'b', 'c'], ['a', 'b', 'c']],
    [['a', 'b', 'c'], ['a', 'a', 'b', 'c']],
    [['a', 'b', 'c'], ['a', 'b', 'a', 'c']],
    [['a', 'b', 'c'], ['a', 'b', 'c', 'a']],
    [['a', 'b', 'a', 'c'], ['a', 'b', 'c']],
    [['a', 'b', 'a', 'c'], ['a', 'b', 'a', 'c']],
    [['a', 'b', 'a', 'c'], ['a', 'a', 'b', 'c']],
    [['a', 'a', 'b'], ['a', 'b']],
    [['a', 'b', 'c'], ['b', 'a', 'c']],
    [['a', 'b', 'c'], ['c', 'b', 'a']],
    [['a', 'b', 'c'], ['a', 'x', 'b', 'c', 'x']],
    [['a', 'x', 'b', 'c'], ['a', 'b', 'c']],
    [['a', 'x', 'b', 'x', 'c'], ['a', 'b', 'b', 'c']],
    [['a', 'b', 'c'], ['a', 'c']],
    [['a', 'b', 'c'], ['b', 'c', 'a', 'b']],
  ];
  const rnd = prng(23);
  // Short lists, and long ones with up to a few hundred changes, some of
  // them long runs of strangers or gaps.
  const near = (kinds, length, changes) => {
    const names = Array.from({ length: kinds }, (_, i) => (i < 7 ? 'abcdefg'[i] : `v${i}`));
    const doc = Array.from({ length: rnd.int(length) }, () => rnd.pick(names));
    const given = [...new Set(doc)];
    for (let edits = rnd.int(changes); edits > 0 && given.length; edits--) {
      const i = rnd.int(given.length);
      const kind = rnd.int(12);
      if (kind < 3) given.splice(rnd.int(given.length + 1), 0, given[i]);
      else if (kind < 6) given.splice(i, 1);
      else if (kind < 9) given.splice(i, 0, 'x' + rnd.int(3));
      else if (kind < 10) [given[i], given[given.length - 1]] = [given[given.length - 1], given[i]];
      else if (kind < 11) given.splice(i, 0, ...Array.from({ length: rnd.int(100) }, (_, k) => `y${k}`));
      else given.splice(i, rnd.int(100));
    }
    return [doc, given];
  };
  for (let round = 0; round < 300; round++) cases.push(near(7, 9, 4));
  for (let round = 0; round < 100; round++) cases.push(near(400, 300, 200));
  for (const [doc, given] of cases) {
    const text = `{"versions":{${doc.map((v, i) => `"${v}":[${i}]`).join(',')}}}`;
    checkDiff(Buffer.from(text), 0, given, `${text} ${JSON.stringify(given)}`, [...new Set(doc)]);
  }
});

test('diff: manifests whose escapes, quotes and brackets straddle 64-byte blocks', () => {
  const tricky = ['\\"', '\\\\"', '\\\\\\"', '"}', '{[', ']}', '\\', '\\\\', '\\u005c"', 'é😀'];
  for (let pad = 0; pad < 140; pad++) {
    const versions = {};
    tricky.forEach((t, i) => {
      versions[`1.0.${i}`] = { s: 'a'.repeat(pad) + t, n: [[{}], { '}': '{', '\\': ['"'] }], t: t.repeat(3) };
    });
    // Members after versions are found only if versions is skipped exactly.
    const doc = { name: 'x', versions, 'dist-tags': { latest: '1.0.0' }, readme: 'r'.repeat(pad % 7) };
    for (const text of [JSON.stringify(doc), JSON.stringify(doc, null, pad % 5)]) {
      const bytes = Buffer.from(text);
      checkDiff(bytes, 0, ['1.0.3'], `pad ${pad}`);
      const p = new Package(bytes);
      assert.deepEqual(p.distTags, { latest: '1.0.0' }, `pad ${pad}`);
      assert.equal(p.readme, doc.readme, `pad ${pad}`);
    }
  }
});

// The skip over validated bytes has one version per vector level; run the
// span tests under each. An unsupported level falls back to the best one.
test('diff and getters under every vector level', { skip: process.env.PKGDOC_SIMD !== undefined }, () => {
  // A child that sees the runner's context variable skips its files.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const levels =
    require('..').backend === 'wasm'
      ? ['scalar', 'simd128']
      : process.arch === 'x64' || process.arch === 'ia32'
        ? ['scalar', 'sse2', 'avx2', 'avx512']
        : ['scalar', 'neon'];
  for (const level of levels) {
    const run = spawnSync(
      process.execPath,
      ['--test', '--test-reporter=tap', '--test-name-pattern=diff: round trip|random documents|straddle|every fixture against|readmePosition: round trip', __filename, require.resolve('./getters.test.js')],
      { env: { ...env, PKGDOC_SIMD: level }, encoding: 'utf8' },
    );
    assert.equal(run.status, 0, `${level}:\n${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /^# pass [1-9]/m, `${level}: no test ran`);
  }
});
