'use strict';

// abbreviate() against the same projection done in JavaScript on JSON.parse
// of the document, key order included; getVersion() against the manifest
// read by the versions getter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Package, setProperty } = require('..');
const { abbreviation, fixtures, parseStrict, prng, throwsWith } = require('./helpers');

const KEPT = abbreviation.kept;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function checkAbbreviate(bytes, label, parsed = parseStrict(bytes)) {
  const result = new Package(bytes).abbreviate();
  assert.ok(Buffer.isBuffer(result), label);
  const text = result.toString();
  // Compact: no whitespace outside the copied values.
  const expected = JSON.stringify(abbreviation(parsed));
  const actual = JSON.stringify(parseStrict(result));
  if (actual !== expected) assert.deepEqual(JSON.parse(actual), JSON.parse(expected), `${label}: ${text.slice(0, 400)}`);
  assert.equal(actual, expected, `${label}: key order`);
  return text;
}

// Every string, names included, with its letters written as \u escapes.
function escaped(value) {
  const str = (s) => `"${[...s].map((c) => (/[a-z]/i.test(c) ? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}` : JSON.stringify(c).slice(1, -1))).join('')}"`;
  const write = (v) => {
    if (Array.isArray(v)) return `[${v.map(write).join(',')}]`;
    if (isObject(v)) return `{${Object.entries(v).map(([k, x]) => `${str(k)}:${write(x)}`).join(',')}}`;
    return typeof v === 'string' ? str(v) : JSON.stringify(v);
  };
  return write(value);
}

test('every fixture, as served, pretty-printed and with escaped names and strings', () => {
  for (const [name, bytes] of fixtures()) {
    const doc = parseStrict(bytes);
    const text = checkAbbreviate(bytes, name);
    assert.ok(text.length < bytes.length, `${name}: ${text.length} of ${bytes.length}`);
    const pretty = checkAbbreviate(Buffer.from(JSON.stringify(doc, null, 2)), `${name} pretty`);
    // The values are copied with their own formatting inside.
    assert.match(pretty, /^\{"name":/);
    checkAbbreviate(Buffer.from(escaped(doc)), `${name} escaped`);
  }
});

// A manifest written by hand: names repeat, some are escaped, values vary.
function manifestText(rand) {
  const names = [...KEPT, 'scripts', 'scripts', 'readme', 'description', 'hasInstallScript', '__proto__', 'main'];
  const values = ['"x"', '1', 'null', 'true', '{"a":"^1.0.0"}', '[]', '{ "b" : [1, {"c": null}] }', '"\\u00e9\\n"'];
  const scripts = ['{"install":"x"}', '{"preinstall":1}', '{"postinstall":null}', '{"test":"t"}', '{}', '"install"', '{"inst\\u0061ll":"x"}'];
  const members = [];
  for (let n = rand.int(9); n > 0; n--) {
    let name = rand.pick(names);
    const value = name === 'scripts' ? rand.pick(scripts) : rand.pick(values);
    if (rand() < 0.2) name = name.replace(/[a-z]/, (c) => `\\u00${c.charCodeAt(0).toString(16)}`);
    members.push(`"${name}"${rand.pick(['', ' '])}:${rand.pick(['', ' ', '\n  '])}${value}`);
  }
  if (rand() < 0.1) return rand.pick(['null', '"1.0.0"', '[{"name":"a"}]', '7']);
  return `{${members.join(',')}}`;
}

test('generated documents: repeated and escaped names, repeated versions, odd manifests', () => {
  const rand = prng(1401);
  const versions = ['1.0.0', '1.0.1', '2.0.0-rc.1', '1.0.0', '10', '2', 'v\\"q', 'é\\u0001', '__proto__', '\\u0031.0.0'];
  for (let i = 0; i < 1500; i++) {
    const entries = [];
    for (let n = rand.int(6); n > 0; n--) entries.push(`"${rand.pick(versions)}":${manifestText(rand)}`);
    const top = [
      `"versions":{${entries.join(',')}}`,
      rand.pick(['"name":"pkg"', '"name":5', '"n\\u0061me":"esc"', '"x":1']),
      rand.pick(['"time":{"modified":"2026-01-01","1.0.0":"t"}', '"time":{"modified":1}', '"time":"t"', '"time":{"created":"c","modified":"m1","modified":"m2"}']),
      rand.pick(['"dist-tags":{"latest":"1.0.0","latest":"1.0.1"}', '"dist-tags":[]', '"dist-tags":null', '"dist-tags":{ }']),
    ];
    if (rand() < 0.2) top.push(rand.pick(['"name":"later"', '"versions":{"9.9.9":{"name":"later"}}', '"dist-tags":{"next":"2"}']));
    for (let j = top.length - 1; j > 0; j--) {
      const k = rand.int(j + 1);
      [top[j], top[k]] = [top[k], top[j]];
    }
    const text = `{${top.join(',')}}`;
    checkAbbreviate(Buffer.from(text), text);
  }
  for (const text of ['[]', '"s"', '0', 'null', '{}', '{"versions":[{"name":"a"}]}', '{"versions":"1.0.0"}']) {
    assert.equal(checkAbbreviate(Buffer.from(text), text), '{"versions":{}}');
  }
});

test('a member whose name does not decode is passed over', () => {
  // The same text with the bad member left out is what JSON.parse reads.
  for (const bad of ['\\ud800', '\\uZZZZ', 'x\\udc00\\ud800']) {
    const cases = [
      [`{"name":"p","versions":{"${bad}":{"name":"p"},"1.0.0":{"name":"p","${bad}":1,"version":"1.0.0"}}}`,
        '{"name":"p","versions":{"1.0.0":{"name":"p","version":"1.0.0"}}}'],
      [`{"${bad}":1,"name":"p","versions":{"1.0.0":{"scripts":{"${bad}":1,"install":"i"}}}}`,
        '{"name":"p","versions":{"1.0.0":{"scripts":{"install":"i"}}}}'],
    ];
    for (const [text, readable] of cases) checkAbbreviate(Buffer.from(text), text, JSON.parse(readable));
  }
});

test('getVersion reads one manifest as getLatestVersion does', () => {
  // The oracle: the same document with its latest tag moved to the version.
  for (const [name, bytes] of fixtures()) {
    const pkg = new Package(bytes);
    const versions = Object.keys(parseStrict(bytes).versions);
    const step = Math.max(1, Math.floor(versions.length / 25));
    for (const version of versions.filter((_, i) => i % step === 0).concat(['0.0.0-none'])) {
      const moved = new Package(setProperty(bytes, ['dist-tags', 'latest'], JSON.stringify(version)));
      assert.deepEqual(pkg.getVersion(version), moved.getLatestVersion(), `${name} ${version}`);
    }
    assert.deepEqual(pkg.getVersion(pkg.distTags.latest), pkg.getLatestVersion(), name);
  }
  const doc = (versions) => new Package(Buffer.from(`{"dist-tags":{"latest":"1.0.0"},"versions":${versions}}`));
  const cases = [
    ['{"1.0.0":{"version":"1"}}', '1.0.0', { version: '1' }],
    ['{"1.0.0":{"version":"1"}}', '2.0.0', null],
    ['{"1.0.0":{"funding":{"url":5}},"1.0.0":{"version":"b"}}', '1.0.0', { version: 'b' }],
    ['{"1.0.0":{"funding":{"url":5}}}', '1.0.0', null],
    ['{"1.0.0":{"version":"a"},"1.0.0":{"version":"b"}}', '1.0.0', { version: 'a' }],
    ['{"1.0.\\u0030":{}}', '1.0.0', {}],
    ['{"\\ud800":{},"x":{}}', 'x', {}],
    ['[]', '1.0.0', null],
  ];
  for (const [versions, version, expected] of cases) {
    const pkg = doc(versions);
    assert.deepEqual(pkg.getVersion(version, 'extra'), expected, versions);
    if (version === '1.0.0') assert.deepEqual(pkg.getVersion(version), pkg.getLatestVersion(), versions);
  }
  assert.equal(new Package(Buffer.from('"x"')).getVersion('x'), null);
  for (const bad of [undefined, 1, null, {}, ['1.0.0']]) {
    throwsWith(assert, () => doc('{}').getVersion(bad), 'StringExpected', 'The version must be a string');
  }
});

test('abbreviate returns a new Buffer each call and keeps the document as it is', () => {
  const bytes = Buffer.from(' {"name":"p","versions":{"1.0.0":{"name":"p","readme":"r"}}} ');
  const pkg = new Package(bytes);
  const a = pkg.abbreviate();
  const b = pkg.abbreviate('ignored');
  assert.ok(a.equals(b) && a !== b);
  a[0] = 0x20;
  assert.equal(pkg.abbreviate().toString(), '{"name":"p","versions":{"1.0.0":{"name":"p"}}}');
  assert.equal(bytes.toString(), ' {"name":"p","versions":{"1.0.0":{"name":"p","readme":"r"}}} ');
});

test('abbreviate({ time: true }) adds created, modified and the times of the versions kept', () => {
  const withTime = (doc) => {
    const out = abbreviation(doc);
    if (!isObject(doc) || !isObject(doc.time)) return out;
    out.time = {};
    for (const [k, v] of Object.entries(doc.time)) {
      if (k === 'created' || k === 'modified' || (isObject(doc.versions) && Object.hasOwn(doc.versions, k))) out.time[k] = v;
    }
    return out;
  };
  const odd = Buffer.from(
    '{"name":"t","time":{"created":"c","1.0.0":"a","unpublished":{},"gone":"g","modified":5,"2.0.0":null,"1.0.0":"b"},' +
      '"versions":{"1.0.0":{},"2.0.0":{},"3.0.0":{}},"time":{"created":"c2","\\u0032.0.0":"x","1.0.0":"y"}}',
  );
  const docs = [...fixtures().map(([name, bytes]) => [name, bytes]), ['odd', odd], ['no time', Buffer.from('{"versions":{"1.0.0":{}},"time":[1]}')]];
  for (const [name, bytes] of docs) {
    const pkg = new Package(bytes);
    assert.deepEqual(parseStrict(pkg.abbreviate({ time: true })), withTime(parseStrict(bytes)), name);
    assert.deepEqual(parseStrict(pkg.abbreviate({ time: false })), abbreviation(parseStrict(bytes)), name);
  }
  assert.equal(new Package(odd).abbreviate({ time: 1 }).toString().endsWith(',"time":{"created":"c2","2.0.0":"x","1.0.0":"y"}}'), true);
});
