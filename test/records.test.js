'use strict';

// Records: versions, getLatestVersion, maintainers, repository, getMetaInfo.
//
// The oracle below reads the same documents from the reading rules, in JS:
// a small scanner finds the raw members and elements (their order, repeats
// and byte offsets), leaves are decoded with JSON.parse, and every failure
// names the byte the message must point at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Package } = require('..');
const { fixtures, parseStrict, prng, at, throwsWith } = require('./helpers');
const { write, randomText } = require('./jsonwrite');

const pkg = (text) => new Package(Buffer.from(text));

// ---------------------------------------------------------------------------
// Raw scanner over well-formed JSON bytes

const WS = new Set([0x20, 0x09, 0x0a, 0x0d]);
const DELIM = new Set([0x20, 0x09, 0x0a, 0x0d, 0x2c, 0x3a, 0x5b, 0x5d, 0x7b, 0x7d, 0x22]);
const strict = new TextDecoder('utf-8', { fatal: true });

function skipWs(b, i) {
  while (i < b.length && WS.has(b[i])) i++;
  return i;
}

// One past the value starting at i.
function valueEnd(b, i) {
  let depth = 0;
  do {
    const c = b[i];
    if (c === 0x22) {
      // The closing quote is the first one after an even run of backslashes.
      for (let j = i + 1; ; j++) {
        j = b.indexOf(0x22, j);
        let k = j;
        while (b[k - 1] === 0x5c) k--;
        if ((j - k) % 2 === 0) {
          i = j + 1;
          break;
        }
      }
    } else if (c === 0x7b || c === 0x5b) {
      depth++;
      i++;
    } else if (c === 0x7d || c === 0x5d) {
      depth--;
      i++;
    } else if (c === 0x2c || c === 0x3a || WS.has(c)) {
      i++;
    } else {
      while (i < b.length && !DELIM.has(b[i])) i++;
    }
  } while (depth > 0);
  return i;
}

// A value: its bytes [s, e) within b.
const node = (b, s) => ({ b, s, e: valueEnd(b, s), c: String.fromCharCode(b[s]) });
const leaf = (n) => JSON.parse(strict.decode(n.b.subarray(n.s, n.e)));
const raw = (n) => n.b.subarray(n.s, n.e).toString();

// Members of an object node in text order: { name, keyEnd, value }.
function members(n) {
  return (n.members ??= scanMembers(n));
}

function scanMembers(n) {
  const { b } = n;
  const out = [];
  let i = skipWs(b, n.s + 1);
  if (b[i] === 0x7d) return out;
  for (;;) {
    const keyEnd = valueEnd(b, i);
    const name = JSON.parse(strict.decode(b.subarray(i, keyEnd)));
    const value = node(b, skipWs(b, skipWs(b, keyEnd) + 1));
    out.push({ name, keyEnd, value });
    i = skipWs(b, value.e);
    if (b[i] !== 0x2c) return out;
    i = skipWs(b, i + 1);
  }
}

function elements(n) {
  return (n.elements ??= scanElements(n));
}

function scanElements(n) {
  const { b } = n;
  const out = [];
  let i = skipWs(b, n.s + 1);
  if (b[i] === 0x5d) return out;
  for (;;) {
    const value = node(b, i);
    out.push(value);
    i = skipWs(b, value.e);
    if (b[i] !== 0x2c) return out;
    i = skipWs(b, i + 1);
  }
}

// ---------------------------------------------------------------------------
// The reading rules

// A failed read: the base message and the byte it points at.
class Miss {
  constructor(base, at) {
    this.base = base;
    this.at = at;
  }
}

function plainDecimal(x) {
  const sign = x < 0 || Object.is(x, -0) ? '-' : '';
  let s = String(Math.abs(x));
  if (s.includes('e')) {
    const [m, e] = s.split('e');
    const digits = m.replace('.', '');
    const point = (m.includes('.') ? m.indexOf('.') : m.length) + Number(e);
    if (point <= 0) s = '0.' + '0'.repeat(-point) + digits;
    else if (point >= digits.length) s = digits + '0'.repeat(point - digits.length);
    else s = digits.slice(0, point) + '.' + digits.slice(point);
  }
  return s.includes('.') ? sign + s : sign + s + '.0';
}

function describeNumber(text) {
  if (/^-?\d+$/.test(text) && text !== '-0') {
    const n = BigInt(text);
    if (n >= -(2n ** 63n) && n < 2n ** 64n) return `integer \`${n}\``;
  }
  return `floating point \`${plainDecimal(Number(text))}\``;
}

function describeString(s) {
  let out = '';
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    const short = { '"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\0': '\\0' }[ch];
    if (short) out += short;
    else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) out += `\\u{${cp.toString(16)}}`;
    else out += ch;
  }
  return `string "${out}"`;
}

function describe(n) {
  switch (n.c) {
    case '{': return 'map';
    case '[': return 'sequence';
    case 'n': return 'null';
    case 't': case 'f': return `boolean \`${raw(n)}\``;
    case '"': return describeString(leaf(n));
    default: return describeNumber(raw(n));
  }
}

const wrongType = (n, expected) => new Miss(`invalid type: ${describe(n)}, expected ${expected}`, n.e - 1);

function record(name, fields) {
  const n = fields.length;
  return {
    expected: `struct ${name}`,
    lengthText: `struct ${name} with ${n} element${n === 1 ? '' : 's'}`,
    // [JSON key, property, kind]
    fields: fields.map(([key, kind, property = key]) => ({ key, kind, property })),
  };
}

const Provenance = record('Provenance', [['predicateType', 'string']]);
const Attestation = record('Attestation', [['url', 'string'], ['provenance', { record: Provenance }]]);
const Signature = record('Signature', [['sig', 'string'], ['keyid', 'string']]);
const Dist = record('Dist', [
  ['tarball', 'string'], ['shasum', 'string'], ['integrity', 'string'], ['fileCount', 'count'],
  ['unpackedSize', 'count'], ['signatures', { list: Signature }], ['attestations', { record: Attestation }],
]);
const Human = record('Human', [['name', 'string'], ['email', 'string'], ['url', 'string']]);
const Version = record('Version', [
  ['name', 'string'], ['version', 'string'], ['maintainers', { list: Human }], ['dist', { record: Dist }],
  ['funding', 'strings'], ['scripts', 'map'], ['_npmUser', { record: Human }, 'npmUser'], ['description', 'string'],
  ['_hasShrinkwrap', 'flag', 'hasShrinkwrap'], ['os', 'strings'], ['cpu', 'strings'], ['libc', 'strings'],
]);
const Repository = record('Repository', [['type', 'string'], ['url', 'string']]);

function readCount(n) {
  if (n.c !== '-' && !(n.c >= '0' && n.c <= '9')) throw wrongType(n, 'u32');
  const text = raw(n);
  if (text === '-0') return 0;
  if (!/^-?\d+$/.test(text)) throw wrongType(n, 'u32');
  const v = BigInt(text);
  if (v < -(2n ** 63n) || v >= 2n ** 64n) throw wrongType(n, 'u32');
  if (v < 0n || v > 0xffffffffn) throw new Miss(`invalid value: integer \`${v}\`, expected u32`, n.e - 1);
  return Number(v);
}

function readKind(kind, n) {
  if (n.c === 'n') return undefined;
  switch (kind) {
    case 'string':
      if (n.c !== '"') throw wrongType(n, 'a string');
      return leaf(n);
    case 'flag':
      if (n.c !== 't' && n.c !== 'f') throw wrongType(n, 'a boolean');
      return leaf(n);
    case 'count':
      return readCount(n);
    case 'strings':
      if (n.c !== '[') throw wrongType(n, 'a sequence');
      return elements(n).map((e) => {
        if (e.c !== '"') throw wrongType(e, 'a string');
        return leaf(e);
      });
    case 'map':
      if (n.c !== '{') throw wrongType(n, 'a map');
      return textMap(n);
    default:
      if (kind.record) {
        if (n.c !== '{' && n.c !== '[') throw wrongType(n, kind.record.expected);
        return readRecord(kind.record, n);
      }
      if (n.c !== '[') throw wrongType(n, 'a sequence');
      return elements(n).map((e) => {
        if (e.c !== '{' && e.c !== '[') throw wrongType(e, kind.list.expected);
        return readRecord(kind.list, e);
      });
  }
}

// String-valued members in text order; a repeat keeps its place and takes the later value.
function textMap(n) {
  const out = {};
  for (const m of members(n)) {
    if (m.value.c !== '"') throw wrongType(m.value, 'a string');
    out[m.name] = leaf(m.value);
  }
  return out;
}

// The shape: present members only, in declaration order.
function shape(rec, got) {
  const out = {};
  for (const f of rec.fields) if (got.has(f.key) && got.get(f.key) !== undefined) out[f.property] = got.get(f.key);
  return out;
}

// The comma (or whatever) after the last element a positional form takes.
const afterLast = (n, last) => new Miss("Expected this character to be either a ',' or a ']' while parsing", skipWs(n.b, last.e));

function readRecord(rec, n) {
  const got = new Map();
  if (n.c === '{') {
    for (const m of members(n)) {
      const field = rec.fields.find((f) => f.key === m.name);
      if (!field) continue;
      if (got.has(field.key)) throw new Miss(`duplicate field \`${field.key}\``, m.keyEnd - 1);
      got.set(field.key, readKind(field.kind, m.value));
    }
    return shape(rec, got);
  }
  if (n.c === '[') {
    const items = elements(n);
    const count = rec.fields.length;
    items.slice(0, count).forEach((e, i) => got.set(rec.fields[i].key, readKind(rec.fields[i].kind, e)));
    if (items.length < count) throw new Miss(`invalid length ${items.length}, expected ${rec.lengthText}`, n.e - 1);
    if (items.length > count) throw afterLast(n, items[count - 1]);
    return shape(rec, got);
  }
  throw wrongType(n, rec.expected);
}

// A manifest read from its own bytes, positions counted within them.
const readVersion = (bytes) => readRecord(Version, node(bytes, 0));

function tryRead(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    if (!(e instanceof Miss)) throw e;
    return { miss: e };
  }
}

// The first top-level member named `key`.
const topMember = (doc, key) => (doc.c === '{' ? members(doc).find((m) => m.name === key) : undefined);

function expectVersions(doc) {
  const member = topMember(doc, 'versions');
  const out = {};
  if (!member || member.value.c !== '{') return { value: out };
  for (const m of members(member.value)) {
    const bytes = doc.b.subarray(m.value.s, m.value.e);
    const r = tryRead(() => readVersion(bytes));
    if (r.miss) return { miss: r.miss, text: bytes };
    out[m.name] = r.value;
  }
  return { value: out };
}

function expectLatest(doc) {
  const tags = topMember(doc, 'dist-tags');
  if (!tags || tags.value.c !== '{') return null;
  const latest = members(tags.value).find((m) => m.name === 'latest' && m.value.c === '"');
  if (!latest) return null;
  const version = leaf(latest.value);
  const versions = topMember(doc, 'versions');
  if (!versions || versions.value.c !== '{') return null;
  for (const m of members(versions.value)) {
    if (m.name !== version) continue;
    const r = tryRead(() => readVersion(doc.b.subarray(m.value.s, m.value.e)));
    if (!r.miss) return r.value;
  }
  return null;
}

// Each element read from its own bytes; failures are left out.
function expectMaintainers(doc) {
  const member = topMember(doc, 'maintainers');
  if (!member || member.value.c === 'n') return null;
  if (member.value.c !== '[') return [];
  return elements(member.value)
    .map((e) => tryRead(() => readRecord(Human, node(doc.b.subarray(e.s, e.e), 0))))
    .filter((r) => !r.miss)
    .map((r) => r.value);
}

function readRepositoryRaw(n) {
  if (n.c === '"') return leaf(n);
  if (n.c !== '{' && n.c !== '[') return undefined;
  const r = tryRead(() => readRecord(Repository, node(n.b.subarray(n.s, n.e), 0)));
  return r.miss ? undefined : r.value;
}

function expectRepository(doc) {
  const member = topMember(doc, 'repository');
  if (!member || member.value.c === 'n') return null;
  if (member.value.c === '[' || member.value.c === '{' || member.value.c === '"') return readRepositoryRaw(member.value) ?? null;
  return null;
}

// The summary. Positions count within the document's bytes.
const META_KEYS = ['name', 'description', 'readme', 'repository', 'maintainers', 'dist-tags', 'time', 'versions'];

function metaMember(key, n, out) {
  switch (key) {
    case 'name': case 'description': case 'readme':
      out[key] = readKind('string', n);
      return;
    case 'repository':
      if (n.c !== 'n') out.repository = readRepositoryRaw(n);
      return;
    case 'maintainers':
      out.maintainers = readKind({ list: Human }, n);
      return;
    case 'dist-tags':
      out.distTags = readKind('map', n);
      return;
    case 'time': {
      if (n.c !== '{') throw wrongType(n, 'a time object');
      const time = {};
      for (const m of members(n)) {
        if (m.name === 'unpublished') out.isUnpublished = true;
        else if (m.value.c === '"') time[m.name] = leaf(m.value);
      }
      if (Object.keys(time).length) out.time = time;
      return;
    }
    case 'versions':
      if (n.c !== '{') throw wrongType(n, 'a map of version strings to objects');
      out.versionKeys = members(n).map((m) => m.name);
  }
}

function expectMeta(doc) {
  const out = { isUnpublished: false, versionKeys: [] };
  if (doc.c === '{') {
    const seen = new Set();
    for (const m of members(doc)) {
      if (!META_KEYS.includes(m.name)) continue;
      if (seen.has(m.name)) throw new Miss(`duplicate field \`${m.name}\``, m.keyEnd - 1);
      seen.add(m.name);
      metaMember(m.name, m.value, out);
    }
  } else if (doc.c === '[') {
    const items = elements(doc);
    META_KEYS.forEach((key, i) => {
      if (i < items.length) metaMember(key, items[i], out);
      else if (!['repository', 'time', 'versions'].includes(key))
        throw new Miss(`invalid length ${i}, expected struct MetaInfoRaw with 8 elements`, doc.e - 1);
    });
    if (items.length > 8) throw afterLast(doc, items[7]);
  } else {
    throw wrongType(doc, 'struct MetaInfoRaw');
  }
  const order = ['name', 'description', 'readme', 'repository', 'maintainers', 'distTags', 'time', 'isUnpublished', 'versionKeys'];
  return Object.fromEntries(order.filter((k) => out[k] !== undefined).map((k) => [k, out[k]]));
}

// ---------------------------------------------------------------------------
// Comparing

// Values and the order of every object's properties.
function assertSame(actual, expected, label) {
  assert.deepStrictEqual(actual, expected, label);
  assert.equal(JSON.stringify(actual), JSON.stringify(expected), `${label}: property order`);
}

// Line and column of byte x within text, as the messages count them.
function lineColumn(text, x) {
  const before = text.subarray(0, x);
  let line = 1;
  let last = -1;
  before.forEach((c, i) => {
    if (c === 0x0a) {
      line++;
      last = i;
    }
  });
  return { line, column: x - last };
}

function assertMiss(fn, miss, text, label) {
  const error = throwsWith(assert, fn, 'InvalidArg');
  const m = /^([\s\S]*?) at line (\d+) column (\d+)\n\n\t/.exec(error.message);
  assert.ok(m, `${label}: no position part in ${JSON.stringify(error.message)}`);
  const { line, column } = lineColumn(text, miss.at);
  assert.deepEqual([m[1], Number(m[2]), Number(m[3])], [miss.base, line, column], label);
}

// Every record-bearing member of the document against the oracle.
function checkDocument(bytes, label) {
  const p = new Package(bytes);
  const start = skipWs(bytes, 0);
  const doc = node(bytes.subarray(start, valueEnd(bytes, start)), 0);

  const versions = expectVersions(doc);
  if (versions.miss) assertMiss(() => p.versions, versions.miss, versions.text, `${label}: versions`);
  else assertSame(p.versions, versions.value, `${label}: versions`);

  assertSame(p.getLatestVersion(), expectLatest(doc), `${label}: getLatestVersion`);
  assertSame(p.maintainers, expectMaintainers(doc), `${label}: maintainers`);
  assertSame(p.repository, expectRepository(doc), `${label}: repository`);

  const meta = tryRead(() => expectMeta(doc));
  if (meta.miss) assertMiss(() => p.getMetaInfo(), meta.miss, doc.b, `${label}: getMetaInfo`);
  else assertSame(p.getMetaInfo(), meta.value, `${label}: getMetaInfo`);
  return { versions, meta };
}

// ---------------------------------------------------------------------------
// Tables

// A manifest inside a document with text before it on other lines, so that
// positions can only be right if they count from the manifest's first byte.
const inDocument = (manifest) => `{"name":"x",\n"readme":"r\\nr",\n"versions":{"0.0.1":{},\n  "1.0.0":${manifest}}}`;

test('versions: a table of manifests', () => {
  const cases = [
    // [manifest, expected Version] or [manifest, base message, column of the fault]
    ['{}', {}],
    ['{"name":"a","version":"1.0.0","description":"d"}', { name: 'a', version: '1.0.0', description: 'd' }],
    ['{"readme":"x","Name":"a","other":[1,{"name":2}],"x":1,"x":2}', {}],
    ['{"n\\u0061me":"a","_npm\\u0055ser":{"name":"u"}}', { name: 'a', npmUser: { name: 'u' } }],
    ['{"name":"a","name":"b"}', 'duplicate field `name`', 18],
    ['{"name":null,"name":null}', 'duplicate field `name`', 19],
    ['{"name":"a","n\\u0061me":"a"}', 'duplicate field `name`', 23],
    ['{"dist":{"fileCount":1,"fileCount":1}}', 'duplicate field `fileCount`', 34],
    ['{"name":1}', 'invalid type: integer `1`, expected a string', 9],
    ['{"name":["a"]}', 'invalid type: sequence, expected a string', 13],
    ['{"dist":{"fileCount":4294967295,"unpackedSize":0}}', { dist: { fileCount: 4294967295, unpackedSize: 0 } }],
    ['{"dist":{"fileCount":4294967296}}', 'invalid value: integer `4294967296`, expected u32', 31],
    ['{"dist":{"fileCount":18446744073709551615}}', 'invalid value: integer `18446744073709551615`, expected u32', 41],
    ['{"dist":{"fileCount":18446744073709551616}}', 'invalid type: floating point `18446744073709552000.0`, expected u32', 41],
    ['{"dist":{"fileCount":-1}}', 'invalid value: integer `-1`, expected u32', 23],
    ['{"dist":{"fileCount":-0}}', { dist: { fileCount: 0 } }],
    ['{"dist":{"fileCount":1.5}}', 'invalid type: floating point `1.5`, expected u32', 24],
    ['{"dist":{"fileCount":1e3}}', 'invalid type: floating point `1000.0`, expected u32', 24],
    ['{"dist":{"fileCount":"3"}}', 'invalid type: string "3", expected u32', 24],
    ['{"dist":{"fileCount":true}}', 'invalid type: boolean `true`, expected u32', 25],
    ['{"funding":null}', {}],
    ['{"funding":["https://x"]}', { funding: ['https://x'] }],
    ['{"funding":{"type":"a","url":"u"}}', 'invalid type: map, expected a sequence', 33],
    ['{"funding":"https://x"}', 'invalid type: string "https://x", expected a sequence', 22],
    ['{"os":["linux",null]}', 'invalid type: null, expected a string', 19],
    ['{"cpu":[],"libc":["glibc"]}', { cpu: [], libc: ['glibc'] }],
    ['{"scripts":{"a":1}}', 'invalid type: integer `1`, expected a string', 17],
    ['{"scripts":{"a":"x","b":"y","a":"z"}}', { scripts: { a: 'z', b: 'y' } }],
    ['{"scripts":[]}', 'invalid type: sequence, expected a map', 13],
    ['{"dist":null}', {}],
    ['{"dist":"x"}', 'invalid type: string "x", expected struct Dist', 11],
    ['{"_hasShrinkwrap":"true"}', 'invalid type: string "true", expected a boolean', 24],
    ['{"_hasShrinkwrap":false}', { hasShrinkwrap: false }],
    ['{"maintainers":[null]}', 'invalid type: null, expected struct Human', 20],
    ['{"maintainers":[{"name":"a"},"b"]}', 'invalid type: string "b", expected struct Human', 32],
    ['{"maintainers":[]}', { maintainers: [] }],
    ['{"maintainers":[{}, ["n", "e", "u"]]}', { maintainers: [{}, { name: 'n', email: 'e', url: 'u' }] }],
    ['{"maintainers":[["n"]]}', 'invalid length 1, expected struct Human with 3 elements', 21],
    ['["a","b"]', 'invalid length 2, expected struct Version with 12 elements', 9],
    ['[]', 'invalid length 0, expected struct Version with 12 elements', 2],
    ['["a","1",null,null,null,null,null,"d",true,null,null,null]', { name: 'a', version: '1', description: 'd', hasShrinkwrap: true }],
    ['["a","1",null,null,null,null,null,"d",true,null,null,null,1]', "Expected this character to be either a ',' or a ']' while parsing", 58],
    ['["a" , "1" ,null,null,null,null,null,"d",true,null,null,null ]', { name: 'a', version: '1', description: 'd', hasShrinkwrap: true }],
    ['{"dist":["t","s","i",1,2,[["sig","key"]],["u",["p"]]]}',
      { dist: { tarball: 't', shasum: 's', integrity: 'i', fileCount: 1, unpackedSize: 2, signatures: [{ sig: 'sig', keyid: 'key' }], attestations: { url: 'u', provenance: { predicateType: 'p' } } } }],
    ['{"dist":{"signatures":[["s"]]}}', 'invalid length 1, expected struct Signature with 2 elements', 28],
    ['{"dist":{"attestations":{"provenance":[]}}}', 'invalid length 0, expected struct Provenance with 1 element', 40],
    ['{"dist":{"attestations":{"provenance":["a","b"]}}}', "Expected this character to be either a ',' or a ']' while parsing", 43],
    ['{"dist":{"attestations":[]}}', 'invalid length 0, expected struct Attestation with 2 elements', 26],
    ['{"dist":{"attestations":{"provenance":{"predicateType":5}}}}', 'invalid type: integer `5`, expected a string', 56],
    ['{"dist":{"unpackedSize":1e400}}', 'Float number must be finite, not be Infinity or NaN', 29],
    ['null', 'invalid type: null, expected struct Version', 4],
    ['"1.0.0"', 'invalid type: string "1.0.0", expected struct Version', 7],
    ['5', 'invalid type: integer `5`, expected struct Version', 1],
    ['{"description":"a\\"b\\\\c\\n"}', { description: 'a"b\\c\n' }],
    ['{"description":5,"name":6}', 'invalid type: integer `5`, expected a string', 16],
    ['{\n  "name": "a",\n  "version": 5\n}', 'invalid type: integer `5`, expected a string', null, 3, 14],
  ];
  for (const [manifest, expected, column, line, lineColumn_] of cases) {
    const p = pkg(inDocument(manifest));
    if (typeof expected !== 'string') {
      assertSame(p.versions['1.0.0'], expected, manifest);
      assertSame(p.getLatestVersion(), null, manifest);
      continue;
    }
    // Column `column` on line 1, or the given line and column.
    const x = line === undefined ? column - 1 : manifest.split('\n').slice(0, line - 1).join('\n').length + lineColumn_;
    throwsWith(assert, () => p.versions, 'InvalidArg', at(manifest, x, expected));
  }
});

test('versions: the document around the manifests', () => {
  const cases = [
    ['{}', {}],
    ['{"versions":null}', {}],
    ['{"versions":[{"name":"a"}]}', {}],
    ['{"versions":"1.0.0"}', {}],
    ['[{"versions":{"1.0.0":{}}}]', {}],
    ['{"versions":{}}', {}],
    ['{"versions":{"1.0.0":{"name":"a"},"1.0.0":{"name":"b"}}}', { '1.0.0': { name: 'b' } }],
    ['{"versions":{"2.0.0":{},"1.0.0":{},"2.0.0":{"name":"c"}}}', { '2.0.0': { name: 'c' }, '1.0.0': {} }],
    ['{"versions":{"1.0.0":{}},"versions":{"2.0.0":{}}}', { '1.0.0': {} }],
    ['{"versions":{"1.0.\\u0030":{"_npmUser":{"email":"e"},"_hasShrinkwrap":true}}}', { '1.0.0': { npmUser: { email: 'e' }, hasShrinkwrap: true } }],
    // Texts with escapes, repeated across manifests and beside their plain twins.
    ['{"versions":{"1":{"description":"a\\u00e9\\n","os":["a\\u00e9\\n","a\\u00e9\\n"]},"2":{"description":"a\\u00e9\\n","name":"a\\u00e9"},"3":{"name":"aé"}}}',
      { 1: { description: 'aé\n', os: ['aé\n', 'aé\n'] }, 2: { name: 'aé', description: 'aé\n' }, 3: { name: 'aé' } }],
    // A `version` beside its own key, another key, an escaped twin of its key, and one text in two manifests.
    ['{"versions":{"2.0.0":{"version":"2.0.0"},"1.0.0":{"version":"2.0.0","name":"1.0.0"},"3.0.0":{"version":"3.0.\\u0030"},"4.0.\\u0030":{"version":"4.0.0"},"5.0.0":{"version":"5.0"},"é":{"version":"é"}}}',
      { '2.0.0': { version: '2.0.0' }, '1.0.0': { name: '1.0.0', version: '2.0.0' }, '3.0.0': { version: '3.0.0' },
        '4.0.0': { version: '4.0.0' }, '5.0.0': { version: '5.0' }, é: { version: 'é' } }],
  ];
  for (const [text, expected] of cases) {
    const versions = pkg(text).versions;
    assertSame(versions, expected, text);
    assert.deepEqual(Object.keys(versions), Object.keys(expected), `${text}: key order`);
  }
  // The second manifest is a string: positioned within that manifest's text.
  throwsWith(assert, () => pkg('{"versions":{"1.0.0":{},"1.0.1":"x"}}').versions, 'InvalidArg',
    at('"x"', 2, 'invalid type: string "x", expected struct Version'));
  // A manifest that fails spoils versions only, not the lazy members.
  const p = pkg('{"maintainers":[{"name":"m"}],"repository":"r","versions":{"1.0.0":{"funding":{"url":"u"}}}}');
  throwsWith(assert, () => p.versions, 'InvalidArg', /^invalid type: map, expected a sequence at line 1 column 22\n/);
  assertSame(p.maintainers, [{ name: 'm' }], 'maintainers');
  assert.equal(p.repository, 'r');
});

test('getLatestVersion: a table of documents', () => {
  const v = (version) => `{"name":"a","version":"${version}"}`;
  const cases = [
    ['{"name":"a","dist-tags":{"latest":5,"latest":"1.1.0"},"versions":{"1.0.0":{},"1.1.0":{"name":"a","version":"1.1.0"}}}', { name: 'a', version: '1.1.0' }],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":${v('1.0.0')}}}`, { name: 'a', version: '1.0.0' }],
    [`{"versions":{"1.0.0":${v('1.0.0')}},"dist-tags":{"latest":"1.0.0"}}`, { name: 'a', version: '1.0.0' }],
    [`{"dist-tags":{"latest":"2.0.0"},"versions":{"1.0.0":${v('1.0.0')}}}`, null],
    [`{"dist-tags":{"next":"1.0.0"},"versions":{"1.0.0":${v('1.0.0')}}}`, null],
    [`{"dist-tags":{"latest":null},"versions":{"1.0.0":${v('1.0.0')}}}`, null],
    [`{"dist-tags":{"latest":"1.0.0","latest":"2.0.0"},"versions":{"1.0.0":${v('1.0.0')},"2.0.0":${v('2.0.0')}}}`, { name: 'a', version: '1.0.0' }],
    [`{"dist-tags":{"l\\u0061test":"1.0.\\u0030"},"versions":{"1.0\\u002e0":${v('1.0.0')}}}`, { name: 'a', version: '1.0.0' }],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"funding":{"url":"u"}},"1.0.0":${v('x')}}}`, { name: 'a', version: 'x' }],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"funding":"u"}}}`, null],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":["a"]}}`, null],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{}}}`, {}],
    [`{"dist-tags":{"latest":"1.0.0"},"dist-tags":{"latest":"2.0.0"},"versions":{"1.0.0":${v('1')},"2.0.0":${v('2')}}}`, { name: 'a', version: '1' }],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":${v('1')}},"versions":{"1.0.0":${v('2')}}}`, { name: 'a', version: '1' }],
    [`{"dist-tags":["1.0.0"],"versions":{"1.0.0":${v('1')}}}`, null],
    [`{"dist-tags":{"latest":"1.0.0"},"versions":[${v('1')}]}`, null],
    ['{"name":"x","time":{"unpublished":{}}}', null],
    ['[{"dist-tags":{"latest":"1.0.0"}}]', null],
    ['"x"', null],
    ['42', null],
  ];
  for (const [text, expected] of cases) assertSame(pkg(text).getLatestVersion(), expected, text);
  const p = pkg(cases[1][0]);
  assertSame(p.getLatestVersion(1, 'extra'), { name: 'a', version: '1.0.0' }, 'extra arguments');
  assert.notEqual(p.getLatestVersion(), p.getLatestVersion(), 'a new object each call');
});

test('maintainers and repository: a table of documents', () => {
  const cases = [
    // [document, maintainers, repository]
    ['{}', null, null],
    ['{"maintainers":null,"repository":null}', null, null],
    ['{"maintainers":{"name":"a"},"repository":1}', [], null],
    ['{"maintainers":"a","repository":true}', [], null],
    ['{"maintainers":[{"name":"a"},5,{"name":"b","email":"e"}]}', [{ name: 'a' }, { name: 'b', email: 'e' }], null],
    ['{"maintainers":[{},{"other":1},null,"x",{"name":1},{"name":"a","name":"b"},["n","e"],["n","e","u"]]}',
      [{}, {}, { name: 'n', email: 'e', url: 'u' }], null],
    ['{"maintainers":[]}', [], null],
    ['{"repository":"git\\u002fhub"}', null, 'git/hub'],
    ['{"repository":{"url":"u"}}', null, { url: 'u' }],
    ['{"repository":{}}', null, {}],
    ['{"repository":{"type":"git","url":"u","directory":"d"}}', null, { type: 'git', url: 'u' }],
    ['{"repository":["git","u"]}', null, { type: 'git', url: 'u' }],
    ['{"repository":["git"]}', null, null],
    ['{"repository":["git","u","x"]}', null, null],
    ['{"repository":{"type":1}}', null, null],
    ['{"repository":{"type":"a","type":"b"}}', null, null],
    ['{"repository":"a","repository":{"type":"b"}}', null, 'a'],
  ];
  for (const [text, maintainers, repository] of cases) {
    const p = pkg(text);
    assertSame(p.maintainers, maintainers, `${text}: maintainers`);
    assertSame(p.repository, repository, `${text}: repository`);
  }
});

test('getMetaInfo: a table of documents', () => {
  const none = { isUnpublished: false, versionKeys: [] };
  const cases = [
    ['{}', none],
    ['{"name":null}', none],
    ['{"n\\u0061me":"a","other":[1,2]}', { name: 'a', ...none }],
    ['{"name":"a","dist-tags":{"latest":"1.0.1"},"time":{"created":"2020-01-01T00:00:00.000Z","unpublished":{"time":"2021-01-01T00:00:00.000Z"},"x":5},"versions":{"1.0.0":{},"1.0.1":{}},"other":[1,2]}',
      { name: 'a', distTags: { latest: '1.0.1' }, time: { created: '2020-01-01T00:00:00.000Z' }, isUnpublished: true, versionKeys: ['1.0.0', '1.0.1'] }],
    ['{"versions":{"1.0.0":{},"2.0.0":"x"},"readme":"r","description":"d","name":"n"}', { name: 'n', description: 'd', readme: 'r', isUnpublished: false, versionKeys: ['1.0.0', '2.0.0'] }],
    ['{"repository":42}', none],
    ['{"repository":{"type":1}}', none],
    ['{"repository":"user/repo"}', { repository: 'user/repo', ...none }],
    ['{"repository":["git","u"]}', { repository: { type: 'git', url: 'u' }, ...none }],
    ['{"maintainers":[{"name":"a"},["b"]]}', 'invalid length 1, expected struct Human with 3 elements', 34],
    ['{"maintainers":[{"name":"a"},5]}', 'invalid type: integer `5`, expected struct Human', 30],
    ['{"maintainers":[],"dist-tags":{}}', { maintainers: [], distTags: {}, ...none }],
    ['{"dist-tags":null}', none],
    ['{"dist-tags":{"latest":1}}', 'invalid type: integer `1`, expected a string', 24],
    ['{"dist-tags":["1"]}', 'invalid type: sequence, expected a map', 18],
    ['{"dist-tags":{"a":"1","b":"2","a":"3"}}', { distTags: { a: '3', b: '2' }, ...none }],
    ['{"time":null}', 'invalid type: null, expected a time object', 12],
    ['{"time":"2020"}', 'invalid type: string "2020", expected a time object', 14],
    ['{"time":{"unpublished":{}}}', { isUnpublished: true, versionKeys: [] }],
    ['{"time":{"unpublished":null,"modified":"m"}}', { time: { modified: 'm' }, isUnpublished: true, versionKeys: [] }],
    ['{"time":{"modified":7,"created":null,"x":[1],"y":{}}}', none],
    ['{"time":{"a":"1","b":"2","a":"3"}}', { time: { a: '3', b: '2' }, ...none }],
    ['{"versions":{"1.0.0":1,"1.0.0":{},"0.9.0":null}}', { isUnpublished: false, versionKeys: ['1.0.0', '1.0.0', '0.9.0'] }],
    // Version keys are matched with the keys of time, in any order, repeated, missing, escaped.
    ['{"time":{"modified":"m","2.0.0":"b","1.0.0":"a","__proto__":"p","\u00e9":"e"},"versions":{"1.0.0":{},"2.0.0":{},"3.0.0":{},"1.0.0":{},"é":{},"__proto__":{}}}',
      { time: JSON.parse('{"modified":"m","2.0.0":"b","1.0.0":"a","__proto__":"p","é":"e"}'), isUnpublished: false, versionKeys: ['1.0.0', '2.0.0', '3.0.0', '1.0.0', 'é', '__proto__'] }],
    ['{"versions":[]}', 'invalid type: sequence, expected a map of version strings to objects', 14],
    ['{"versions":null}', 'invalid type: null, expected a map of version strings to objects', 16],
    ['{"name":"a","name":"b"}', 'duplicate field `name`', 18],
    ['{"time":{},"time":{}}', 'duplicate field `time`', 17],
    ['{"repository":1,"repository":2}', 'duplicate field `repository`', 28],
    ['{"name":5}', 'invalid type: integer `5`, expected a string', 9],
    ['["a", null, null]', 'invalid length 4, expected struct MetaInfoRaw with 8 elements', 17],
    ['["a"]', 'invalid length 1, expected struct MetaInfoRaw with 8 elements', 5],
    ['[]', 'invalid length 0, expected struct MetaInfoRaw with 8 elements', 2],
    ['["a", null, null, null, null]', 'invalid length 5, expected struct MetaInfoRaw with 8 elements', 29],
    ['["a", null, null, null, null, null]', { name: 'a', ...none }],
    ['["a", "d", "r", "u/r", [{"name":"m"}], {"latest":"1"}, {"unpublished":"x","c":"t"}]',
      { name: 'a', description: 'd', readme: 'r', repository: 'u/r', maintainers: [{ name: 'm' }], distTags: { latest: '1' }, time: { c: 't' }, isUnpublished: true, versionKeys: [] }],
    ['[null, null, null, 5, null, null, {}, {"1.0.0":{}}]', { isUnpublished: false, versionKeys: ['1.0.0'] }],
    ['[null, null, null, null, null, null, null, {}]', 'invalid type: null, expected a time object', 41],
    ['[null, null, null, null, null, null, {}, {}, null]', "Expected this character to be either a ',' or a ']' while parsing", 44],
    ['"x"', 'invalid type: string "x", expected struct MetaInfoRaw', 3],
    ['42', 'invalid type: integer `42`, expected struct MetaInfoRaw', 2],
    ['true', 'invalid type: boolean `true`, expected struct MetaInfoRaw', 4],
    ['null', 'invalid type: null, expected struct MetaInfoRaw', 4],
  ];
  for (const [text, expected, column] of cases) {
    if (typeof expected === 'string') throwsWith(assert, () => pkg(text).getMetaInfo(), 'InvalidArg', at(text, column - 1, expected));
    else assertSame(pkg(text).getMetaInfo(), expected, text);
  }
  // Positions count from the document's first byte, after leading whitespace.
  throwsWith(assert, () => pkg('\n\n  {"name":5}').getMetaInfo(), 'InvalidArg', at('{"name":5}', 8, 'invalid type: integer `5`, expected a string'));
  assertSame(pkg('{}').getMetaInfo(7), none, 'extra arguments');
});

// ---------------------------------------------------------------------------
// Differential over the fixtures and variants of them

const stripFunding = (doc) => {
  const out = structuredClone(doc);
  for (const v of Object.values(out.versions || {})) if (v && v.funding !== undefined && !Array.isArray(v.funding)) delete v.funding;
  return out;
};

function variants(name, bytes) {
  const doc = parseStrict(bytes);
  const rnd = prng(name.length * 7919 + bytes.length);
  const added = {
    readme: `# ${name}\n\nA "readme" with \\ and é – 😀.`,
    maintainers: [{ name: 'a', email: 'a@x' }, { name: 'b', url: 'https://b' }, {}],
    repository: { type: 'git', url: `git+https://example.test/${name}.git`, directory: 'packages/x' },
  };
  const fixed = stripFunding(doc);
  const latest = doc['dist-tags'] && doc['dist-tags'].latest;
  const out = [
    ['as published', bytes],
    ['compact', JSON.stringify(doc)],
    ['pretty', JSON.stringify(doc, null, 2)],
    ['escaped names and values, random whitespace', write(doc, rnd)],
    ['funding reduced to arrays, pretty', JSON.stringify(fixed, null, 1)],
    ['with maintainers, readme and repository first', JSON.stringify({ ...added, ...fixed })],
    ['with maintainers, readme and repository last, escaped', write({ ...doc, ...added }, rnd)],
    ['with a string repository and ill-typed maintainers', JSON.stringify({ ...fixed, repository: `github:x/${name}`, maintainers: [{ name: 'm' }, 5, null, { name: 1 }, ['n', 'e', 'u']] })],
    ['with an array repository and maintainers set to null', JSON.stringify({ ...fixed, repository: ['git', 'u'], maintainers: null })],
    ['with an ill-typed repository', JSON.stringify({ ...fixed, repository: { type: 1 } })],
    ['with an unpublished time', JSON.stringify({ ...fixed, time: { ...fixed.time, unpublished: { time: 'now' } } })],
  ];
  if (latest && doc.versions && doc.versions[latest]) {
    const broken = structuredClone(fixed);
    broken.versions[latest].dist = { ...broken.versions[latest].dist, fileCount: 2 ** 32 };
    out.push(['latest manifest with fileCount 2^32', JSON.stringify(broken, null, 2)]);
  }
  return out.map(([label, text]) => [label, typeof text === 'string' ? Buffer.from(text) : text]);
}

for (const [name, bytes] of fixtures()) {
  test(`differential: ${name}`, () => {
    for (const [label, text] of variants(name, bytes)) checkDocument(text, `${name} ${label}`);
  });
}

test('fixtures with manifests that do not read: funding as an object or a string, maintainers as strings', () => {
  // The reading rules refuse such manifests; the fixtures are real documents
  // that have them, so their versions throw and their latest is null.
  const outcomes = {};
  for (const [name, bytes] of fixtures()) {
    const p = new Package(bytes);
    let throws = false;
    try {
      void p.versions;
    } catch (e) {
      throws = /^invalid type: (map|string ".*"), expected (a sequence|struct Human) at line/.test(e.message);
    }
    outcomes[name] = { throws, latest: p.getLatestVersion() === null ? null : 'read' };
  }
  assert.deepEqual(outcomes.chalk, { throws: true, latest: null });
  assert.deepEqual(outcomes.express, { throws: true, latest: null });
  assert.deepEqual(outcomes.react, { throws: false, latest: 'read' });
});

// ---------------------------------------------------------------------------
// Random documents: members of every kind, mostly of the right type, some
// not; nulls, positional forms, repeated keys, escapes and blanks anywhere.

const NUMBERS = ['0', '1', '-0', '42', '4294967295', '4294967296', '-1', '1.5', '1e3', '2E-2', '-0.0', '18446744073709551615',
  '18446744073709551616', '-9223372036854775808', '-9223372036854775809', '123456789012345678901234567890', '0.1', '1e21', '5e-7'];

function anyValue(rnd, depth = 0) {
  const r = rnd.int(depth > 1 ? 6 : 8);
  switch (r) {
    case 0: return null;
    case 1: return rnd() < 0.5;
    case 2: return { raw: rnd.pick(NUMBERS) };
    case 3: case 4: return randomText(rnd);
    case 5: return rnd.pick([[], {}]);
    case 6: return Array.from({ length: rnd.int(3) }, () => anyValue(rnd, depth + 1));
    default: return { members: Array.from({ length: rnd.int(3) }, () => [rnd.pick(['name', 'a', 'url', randomText(rnd)]), anyValue(rnd, depth + 1)]) };
  }
}

// A value of `kind`, or now and then of any type.
function valueOf(kind, rnd) {
  if (rnd() < 0.06) return anyValue(rnd);
  if (rnd() < 0.08) return null;
  switch (kind) {
    case 'string': return randomText(rnd);
    case 'flag': return rnd() < 0.5;
    case 'count': return { raw: rnd() < 0.8 ? String(rnd.int(100000)) : rnd.pick(NUMBERS) };
    case 'strings': return Array.from({ length: rnd.int(3) }, () => (rnd() < 0.05 ? anyValue(rnd) : randomText(rnd)));
    case 'map': return { members: Array.from({ length: rnd.int(3) }, () => [rnd.pick(['a', 'b', 'test']), rnd() < 0.05 ? anyValue(rnd) : randomText(rnd)]) };
    default:
      if (kind.record) return recordValue(kind.record, rnd);
      return Array.from({ length: rnd.int(3) }, () => (rnd() < 0.04 ? anyValue(rnd) : recordValue(kind.list, rnd)));
  }
}

function recordValue(rec, rnd) {
  if (rnd() < 0.1) {
    // Positional: usually complete, sometimes short or long.
    const n = rec.fields.length + (rnd() < 0.8 ? 0 : rnd.int(3) - 1);
    return Array.from({ length: Math.max(0, n) }, (_, i) => (i < rec.fields.length ? valueOf(rec.fields[i].kind, rnd) : anyValue(rnd)));
  }
  const members = [];
  for (const f of rec.fields) if (rnd() < 0.5) members.push([f.key, valueOf(f.kind, rnd)]);
  if (rnd() < 0.3) members.push([rnd.pick(['readme', 'Name', '_id', 'dependencies']), anyValue(rnd)]);
  if (members.length && rnd() < 0.03) members.push(rnd.pick(members));
  for (let i = members.length - 1; i > 0; i--) {
    const j = rnd.int(i + 1);
    [members[i], members[j]] = [members[j], members[i]];
  }
  return { members };
}

function randomDocument(rnd) {
  const versionNames = Array.from({ length: rnd.int(5) }, () => rnd.pick(['1.0.0', '1.0.1', '2.0.0-é', randomText(rnd, 3)]));
  const members = [
    ['name', valueOf('string', rnd)],
    ['description', valueOf('string', rnd)],
    ['readme', valueOf('string', rnd)],
    ['repository', rnd() < 0.5 ? randomText(rnd) : valueOf({ record: Repository }, rnd)],
    ['maintainers', valueOf({ list: Human }, rnd)],
    ['dist-tags', rnd() < 0.9 ? { members: [['latest', rnd() < 0.9 ? rnd.pick([...versionNames, '9.9.9']) : anyValue(rnd)], ['next', '1.0.0']] } : anyValue(rnd)],
    ['time', rnd() < 0.9 ? { members: [['created', 'c'], ['1.0.0', rnd() < 0.8 ? 't' : anyValue(rnd)], ...(rnd() < 0.2 ? [['unpublished', anyValue(rnd)]] : [])] } : anyValue(rnd)],
    ['versions', rnd() < 0.95 ? { members: versionNames.map((v) => [v, recordValue(Version, rnd)]) } : anyValue(rnd)],
    ['other', anyValue(rnd)],
  ].filter(() => rnd() < 0.85);
  if (members.length && rnd() < 0.03) members.push(rnd.pick(members));
  for (let i = members.length - 1; i > 0; i--) {
    const j = rnd.int(i + 1);
    [members[i], members[j]] = [members[j], members[i]];
  }
  return write({ members }, rnd);
}

// Strings repeated across manifests are made once per call: each manifest
// must still get its own texts, objects and arrays. The pool holds texts
// that agree in length and in their first, middle and last bytes, so that
// they meet in any table of recent texts, and enough manifests to push
// texts out of one.
test('versions: texts shared between manifests, and texts that only look alike', () => {
  const rnd = prng(20261224);
  const pool = ['', 'a', 'é', 'typescript', 'é-x', '__proto__', 'constructor'];
  for (const mid of 'XYZ') pool.push(`aaaaaaaa${mid}bbbbbbbbbbbbbbbcccccccc`, `aaaaaaaabbbb${mid}bbbbbbbbbbbcccccccc`);
  for (let i = 0; i < 40; i++) pool.push(`text ${i % 7} of ${'x'.repeat(i)}`);
  const pick = () => pool[Math.floor(rnd() * pool.length)];
  const human = () => ({ name: pick(), email: pick() });
  const versions = {};
  for (let i = 0; i < 6000; i++) {
    const scripts = {};
    for (let j = 0; j < 4; j++) scripts[pick()] = pick();
    versions[`1.0.${i}`] = {
      name: pick(), version: `1.0.${i}`, description: pick(),
      maintainers: [human(), human()], _npmUser: human(), scripts, os: [pick(), pick()],
      dist: { tarball: pick(), shasum: pick(), signatures: [{ sig: pick(), keyid: pick() }] },
    };
  }
  const text = Buffer.from(JSON.stringify({ name: 'p', versions }));
  checkDocument(text, 'shared texts');
  // Two calls give equal results, and none of their objects in common.
  const p = new Package(text);
  const [a, b] = [p.versions, p.versions];
  assert.deepEqual(a, b);
  assert.notEqual(a['1.0.1'].maintainers[0], b['1.0.1'].maintainers[0]);
  assert.notEqual(a['1.0.1'].scripts, a['1.0.2'].scripts);
});

test('differential: random documents', () => {
  const rnd = prng(20261222);
  const outcomes = { versions: 0, versionsThrow: 0, latest: 0, meta: 0, metaThrow: 0 };
  for (let i = 0; i < 1500; i++) {
    const text = randomDocument(rnd);
    const { versions, meta } = checkDocument(Buffer.from(text), `random ${i}: ${text}`);
    outcomes[versions.miss ? 'versionsThrow' : 'versions']++;
    outcomes[meta.miss ? 'metaThrow' : 'meta']++;
  }
  // Both outcomes must be common, or the generator tests little.
  for (const [k, n] of Object.entries(outcomes)) if (k !== 'latest') assert.ok(n > 150, `${k}: ${n}`);
});
