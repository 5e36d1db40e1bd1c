'use strict';

// Top-level getters, getInPosition and readmePosition.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Package, getIn } = require('..');
const { fixtures, parseStrict, prng, throwsWith, wasm } = require('./helpers');
const { write, randomText } = require('./jsonwrite');

const pkg = (text) => new Package(Buffer.from(text));

// Own keys in order as well as values: deepEqual ignores key order.
function assertMap(actual, expected, label) {
  assert.deepEqual(actual, expected, label);
  if (expected) assert.deepEqual(Object.keys(actual), Object.keys(expected), `${label}: key order`);
}

// What the getters should give, from JSON.parse of the document.
function expectedGetters(doc) {
  const isObject = doc !== null && typeof doc === 'object' && !Array.isArray(doc);
  const text = (key) => (isObject && typeof doc[key] === 'string' ? doc[key] : null);
  const map = (key) => {
    if (!isObject || !(key in doc) || doc[key] === null) return null;
    const v = doc[key];
    if (typeof v !== 'object' || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter(([, s]) => typeof s === 'string'));
  };
  const time = isObject ? doc.time : undefined;
  const unpublished = time && typeof time === 'object' && !Array.isArray(time) ? time.unpublished : undefined;
  return {
    name: text('name'),
    description: text('description'),
    readme: text('readme'),
    distTags: map('dist-tags'),
    time: map('time'),
    isUnpublished: typeof unpublished === 'string' || (unpublished !== null && typeof unpublished === 'object'),
  };
}

function assertGetters(p, expected, label) {
  for (const key of ['name', 'description', 'readme', 'isUnpublished']) assert.equal(p[key], expected[key], `${label}: ${key}`);
  assertMap(p.distTags, expected.distTags, `${label}: distTags`);
  assertMap(p.time, expected.time, `${label}: time`);
}

test('getters: table of documents', () => {
  const none = { name: null, description: null, readme: null, distTags: null, time: null, isUnpublished: false };
  const cases = [
    ['{"name":"pkg"}', { name: 'pkg' }],
    ['{}', {}],
    ['[1,2]', {}],
    ['"name"', {}],
    ['42', {}],
    ['null', {}],
    ['{"name":null,"description":42,"readme":true}', {}],
    ['{"name":{"first":"a"},"description":["x"],"readme":false}', {}],
    ['{"name":"a\\u0041"}', { name: 'aA' }],
    ['{"name":"\\"\\\\\\/\\b\\f\\n\\r\\t"}', { name: '"\\/\b\f\n\r\t' }],
    ['{"name":"\\ud83d\\ude00 \\u00e9"}', { name: '😀 é' }],
    ['{"name":"héllo – 日本 😀"}', { name: 'héllo – 日本 😀' }],
    ['{"n\\u0061me":"a"}', { name: 'a' }],
    ['{"Name":"a","name ":"b"}', {}],
    ['{"description":"x","description":"y"}', { description: 'x' }],
    ['{"a":{"name":"nested"},"versions":{"1.0.0":{"name":"v"}},"name":"top"}', { name: 'top' }],
    // Escapes that do not decode leave the value without a text.
    ['{"readme":"\\uZZZZ"}', {}],
    ['{"readme":"\\ud800"}', {}],
    ['{"readme":"\\udc00\\ud800"}', {}],
    // A member whose name does not decode matches nothing and is passed over.
    ['{"a\\uZZZZ":1,"name":"x","dist-tags":{}}', { name: 'x', distTags: {} }],
    ['{"dist-tags":{"latest":"1.0.0","beta":2}}', { distTags: { latest: '1.0.0' } }],
    ['{"dist-tags":{"a":"1","a":"2"}}', { distTags: { a: '2' } }],
    ['{"dist-tags":{"b":"1","a":"2","b":"3"}}', { distTags: { b: '3', a: '2' } }],
    // A later member without a text neither replaces nor removes the entry.
    ['{"dist-tags":{"a":"1","a":2,"a":null}}', { distTags: { a: '1' } }],
    ['{"dist-tags":{"x":"\\uZZZZ","y":"1","z":{"a":"b"},"w":["c"]}}', { distTags: { y: '1' } }],
    ['{"dist-tags":{"l\\u0061test":"1\\u002e0"}}', { distTags: { latest: '1.0' } }],
    ['{"dist-tags":null}', {}],
    ['{"dist-tags":{}}', { distTags: {} }],
    ['{"dist-tags":"x"}', { distTags: {} }],
    ['{"dist-tags":[]}', { distTags: {} }],
    ['{"dist-tags":["a","b"]}', { distTags: {} }],
    ['{"dist-tags":7}', { distTags: {} }],
    ['{"dist-tags":false}', { distTags: {} }],
    ['{"dist-tags":{"a":"1"},"dist-tags":{"b":"2"}}', { distTags: { a: '1' } }],
    ['{"dist-tags":{"a":"1","b\\uZZZZ":"2","c":"3"}}', { distTags: { a: '1', c: '3' } }],
    [
      '{"time":{"created":"2020-01-01T00:00:00.000Z","unpublished":{"time":"2021-01-01T00:00:00.000Z"}}}',
      { time: { created: '2020-01-01T00:00:00.000Z' }, isUnpublished: true },
    ],
    ['{"time":{"unpublished":"x"}}', { time: { unpublished: 'x' }, isUnpublished: true }],
    ['{"time":{"unpublished":true}}', { time: {} }],
    ['{"time":{"unpublished":null}}', { time: {} }],
    ['{"time":{"unpublished":5}}', { time: {} }],
    ['{"time":{"unpublished":[]}}', { time: {} }],
    ['{"time":{"unpublished":null,"unpublished":"x"}}', { time: { unpublished: 'x' }, isUnpublished: true }],
    ['{"time":{"unpublished":{},"unpublished":null}}', { time: {}, isUnpublished: true }],
    ['{"time":{"Unpublished":{}}}', { time: {} }],
    ['{"time":{"unpublished ":{}}}', { time: {} }],
    ['{"time":{"unp\\u0075blished":{}}}', { time: {}, isUnpublished: true }],
    ['{"time":{"a":{"unpublished":{}}}}', { time: {} }],
    ['{"unpublished":{},"time":{}}', { time: {} }],
    ['{"time":"unpublished"}', { time: {} }],
    ['{"time":["unpublished"]}', { time: {} }],
    ['{"time":null}', {}],
    ['{"time":{"created":"a"},"time":{"unpublished":{}}}', { time: { created: 'a' } }],
  ];
  for (const [text, expected] of cases) assertGetters(pkg(text), { ...none, ...expected }, text);
});

test('getters: whitespace around tokens and around the document', () => {
  const text = ' \n\t{ "name" : "a" ,\r\n "dist-tags" : { "latest" : "1" , "next" : "2" } , "time" : { "unpublished" : { } } }\n ';
  assertGetters(pkg(text), { name: 'a', description: null, readme: null, distTags: { latest: '1', next: '2' }, time: {}, isUnpublished: true }, 'spaced');
});

test('getters: every read builds new objects', () => {
  const p = pkg('{"dist-tags":{"latest":"1"},"time":{"a":"b"}}');
  for (const key of ['distTags', 'time']) {
    const first = p[key];
    const second = p[key];
    assert.notEqual(first, second);
    assert.deepEqual(first, second);
    first.changed = 'x';
    assert.equal(p[key].changed, undefined);
  }
});

test('getters: random documents against JSON.parse', () => {
  const rnd = prng(7);
  const keys = ['name', 'description', 'readme', 'dist-tags', 'time', 'other'];
  const randomValue = (depth) => {
    const r = rnd();
    if (r < 0.5) return randomText(rnd, 8);
    if (r < 0.6) return rnd.int(100);
    if (r < 0.65) return null;
    if (r < 0.7) return rnd() < 0.5;
    if (r < 0.75 || depth > 1) return [randomText(rnd)];
    return randomMembers(depth + 1);
  };
  const randomMembers = (depth) => {
    const n = rnd.int(6);
    const members = [];
    for (let i = 0; i < n; i++) {
      const key = rnd() < 0.3 ? rnd.pick(['unpublished', 'latest', 'a']) : randomText(rnd, 3);
      members.push([key, randomValue(depth)]);
    }
    return { members };
  };
  for (let round = 0; round < 500; round++) {
    const members = [];
    const n = rnd.int(7);
    for (let i = 0; i < n; i++) members.push([rnd.pick(keys), randomValue(0)]);
    const text = write({ members }, rnd);
    const doc = JSON.parse(text);
    const expected = expectedGetters(doc);
    // JSON.parse keeps the last top-level member and, in maps, the last value
    // even when it is not a string; the getters take the first top-level
    // member and the last string. Compare only where the two rules agree.
    const dupTop = new Set(members.map(([k]) => k)).size !== members.length;
    const dupInner = (v) => v && v.members && new Set(v.members.map(([k]) => k)).size !== v.members.length;
    if (dupTop || members.some(([, v]) => dupInner(v))) continue;
    assertGetters(pkg(text), expected, text);
  }
});

test('getters: every fixture against JSON.parse, compact, pretty and with extra members', () => {
  for (const [name, bytes] of fixtures()) {
    const doc = parseStrict(bytes);
    assertGetters(new Package(bytes), expectedGetters(doc), name);
    // The fixtures have no description or readme: add them, with escapes.
    const extra = {
      description: `The ${name} package — "quoted", tab\t, emoji 😀`,
      ...doc,
      readme: `# ${name}\n\n\`\`\`js\nrequire("${name}")\n\`\`\`\n\u00e9\u2028`,
      'dist-tags': { ...doc['dist-tags'], 'beta\u00e9': '0.0.1-\u00e9', weird: 3 },
    };
    for (const text of [JSON.stringify(extra), JSON.stringify(extra, null, 2)]) {
      const b = Buffer.from(text);
      assertGetters(new Package(b), expectedGetters(extra), `${name} extended`);
    }
  }
});

const position = (p, path) => p.getInPosition(path);

test('positions: table of documents', () => {
  const doc = '{"name":"x","readme":"# Hi\\n"}';
  const cases = [
    [doc, ['readme'], [21, 29]],
    [doc, ['name'], [8, 11]],
    [doc, ['name', 'first'], null],
    [doc, ['versions'], null],
    [doc, ['readme', 'x', 'y'], null],
    ['{"readme":null}', ['readme'], [10, 14]],
    [' {"readme":null}', ['readme'], [10, 14]],
    ['\r\n\t {"readme":null} \n', ['readme'], [10, 14]],
    ['{"readme":"a","readme":"bb"}', ['readme'], [10, 13]],
    ['{ "readme" : { "a" : [ 1 ] \n\t\r } \n , "b" : 1 }', ['readme'], [13, 32]],
    ['{"a":{"b":{"c":"d"}}}', ['a', 'b', 'c'], [15, 18]],
    ['{"a":{"b":{"c":"d"}}}', ['a', 'b'], [10, 19]],
    ['{"a":{"b":{"c":"d"}}}', ['a', 'c'], null],
    ['{"a\\u0062":1}', ['ab'], [11, 12]],
    ['{"a\\u0062":1}', ['a\\u0062'], null],
    ['{"a":{}}', ['a', 'b'], null],
    // Failed lookups give null where getIn would throw.
    ['{"a":1}', ['a', 'b'], null],
    ['{"a":[1]}', ['a', 'b'], null],
    ['{"a":"s"}', ['a', 'b'], null],
    ['{"a":1e999}', ['a', 'b'], null],
    ['{"a":{"b\\ud800":1},"c":2}', ['a', 'c'], null],
    // Where getIn throws on a name that does not decode, the walk passes it over.
    ['{"a\\uZZZZ":1,"b":2}', ['b'], [17, 18]],
    ['{"a":{"b\\ud800":1,"c":2}}', ['a', 'c'], [22, 23]],
    ['[{"a":1}]', ['a'], null],
    ['"readme"', ['readme'], null],
    // Only the bytes up to the value are read.
    ['{"a":1,"b\\uZZZZ":2}', ['a'], [5, 6]],
  ];
  for (const [text, path, expected] of cases) {
    const p = pkg(text);
    assert.deepEqual(position(p, path), expected, `${text} ${JSON.stringify(path)}`);
    if (path.length === 1 && path[0] === 'readme') assert.deepEqual(p.readmePosition, expected, `${text} readmePosition`);
  }
  assert.deepEqual(getIn(Buffer.from(' {"readme":null}'), ['readme']), { start: 11, end: 15 });
  assert.equal(pkg('{"name":"x"}').readmePosition, null);
  assert.deepEqual(pkg('{"a\\uZZZZ":1,"readme":"x"}').readmePosition, [22, 25]);
});

test('positions: bad arguments throw, content never does', () => {
  const p = pkg('{"a":1}');
  throwsWith(assert, () => p.getInPosition([]), 'InvalidArg', 'paths should not be empty array');
  throwsWith(assert, () => p.getInPosition(['a', 1]), 'StringExpected');
  for (const bad of [undefined, 'a', { 0: 'a', length: 1 }, null]) {
    throwsWith(assert, () => p.getInPosition(bad), 'InvalidArg', 'Given napi value is not an array');
  }
  throwsWith(assert, () => p.getInPosition(), 'InvalidArg', 'Given napi value is not an array');
});

test('argument conversion runs before the document is read', () => {
  // An element getter that transfers the buffer away: the call must notice
  // that the document bytes are gone rather than read them.
  for (const call of [(p, arr) => p.getInPosition(arr), (p, arr) => p.diff(arr)]) {
    const text = Buffer.from('{"versions":{}}');
    const ab = new ArrayBuffer(text.length);
    const bytes = new Uint8Array(ab);
    bytes.set(text);
    const p = new Package(bytes);
    const arr = ['a'];
    Object.defineProperty(arr, 0, { get() { structuredClone(ab, { transfer: [ab] }); return 'a'; } });
    // WebAssembly: the Package reads its own copy, so it answers.
    if (wasm) assert.deepEqual(call(p, arr), call(new Package(text), ['a']));
    else throwsWith(assert, () => call(p, arr), 'InvalidArg');
    assert.equal(bytes.length, 0);
  }
});

// The value at a path in a parsed document.
const at = (doc, path) => path.reduce((v, k) => (v && typeof v === 'object' && !Array.isArray(v) && Object.hasOwn(v, k) ? v[k] : undefined), doc);

test('positions: round trip on every fixture, with leading whitespace and in a slice', () => {
  const rnd = prng(3);
  for (const [name, original] of fixtures()) {
    const doc = parseStrict(original);
    const versions = Object.keys(doc.versions);
    const paths = [['_id'], ['name'], ['dist-tags'], ['dist-tags', 'latest'], ['versions'], ['time'], ['readme'], ['nope'], ['versions', 'nope']];
    for (let i = 0; i < 20; i++) {
      const v = rnd.pick(versions);
      paths.push(['versions', v], ['versions', v, 'dist'], ['versions', v, 'dist', 'tarball'], ['versions', v, 'name', 'x'], ['time', v]);
    }
    const lead = ' \n\t\r ';
    const padded = Buffer.concat([Buffer.from(lead), original]);
    const pool = Buffer.alloc(original.length + 21);
    original.copy(pool, 13);
    const slice = pool.subarray(13, 13 + original.length);
    for (const [label, bytes, skip] of [['plain', original, 0], ['leading whitespace', padded, lead.length], ['slice', slice, 0]]) {
      const p = new Package(bytes);
      const doc0 = bytes.subarray(skip);
      for (const path of paths) {
        const got = p.getInPosition(path);
        const value = at(doc, path);
        const what = `${name} ${label} ${JSON.stringify(path)}`;
        if (value === undefined) {
          assert.equal(got, null, what);
          continue;
        }
        assert.ok(Array.isArray(got) && got.length === 2, what);
        assert.deepEqual(JSON.parse(doc0.subarray(got[0], got[1]).toString()), value, what);
        let inGetIn = null;
        try {
          inGetIn = getIn(bytes, path);
        } catch {}
        if (inGetIn) assert.deepEqual(got, [inGetIn.start - skip, inGetIn.end - skip], `${what} vs getIn`);
      }
    }
  }
});

test('readmePosition: round trip with a readme before and after the versions', () => {
  for (const [name, original] of fixtures()) {
    const doc = parseStrict(original);
    assert.equal(new Package(original).readmePosition, null, name);
    const readme = `# ${name}\n\n"quoted" \\ 😀`;
    for (const extended of [{ readme, ...doc }, { ...doc, readme }, { ...doc, readme: null }]) {
      for (const text of [JSON.stringify(extended), ' ' + JSON.stringify(extended, null, 2) + '\n']) {
        const bytes = Buffer.from(text);
        const p = new Package(bytes);
        const [start, end] = p.readmePosition;
        const skip = text.length - text.trimStart().length;
        assert.deepEqual(JSON.parse(bytes.subarray(skip + start, skip + end).toString()), extended.readme, name);
        assert.equal(p.readme, extended.readme, name);
      }
    }
  }
});

test('a member named __proto__ is an own property, as JSON.parse makes it', () => {
  const text = '{"dist-tags":{"__proto__":"1.0.0","a":"2"},"time":{"__proto__":"t"},' +
    '"versions":{"__proto__":{"name":"x","scripts":{"__proto__":"s"}}}}';
  const pkg = new Package(Buffer.from(text));
  const expected = JSON.parse(text);
  for (const value of [pkg.distTags, pkg.time, pkg.versions, pkg.versions.__proto__.scripts]) {
    assert.equal(Object.getPrototypeOf(value), Object.prototype);
  }
  assert.deepEqual(Object.entries(pkg.distTags), Object.entries(expected['dist-tags']));
  assert.deepEqual(Object.keys(pkg.versions), ['__proto__']);
  assert.equal(pkg.versions.__proto__.scripts.__proto__, 's');
  assert.deepEqual(Object.keys(pkg.getMetaInfo().distTags), ['__proto__', 'a']);
});
