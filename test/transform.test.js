'use strict';

// transform() against the same projection done in JavaScript on JSON.parse
// of the document, key order included.
const test = require('node:test');
const assert = require('node:assert/strict');
const semver = require('semver');
const { Package } = require('..');
const { abbreviation, fixtures, parseStrict, prng, wasm } = require('./helpers');

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const define = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
const truthy = (v) => !!v;

// What a proxy does the JSON.parse way.
function projection(doc, options = {}) {
  const { abbreviate, tarballs, versions: policy = {}, omit = [] } = options;
  const out = structuredClone(abbreviate ? abbreviation(doc) : doc);
  if (!isObject(out)) return out;
  const limit = policy.before === undefined ? null : +new Date(policy.before);
  const removed = new Set();
  if (isObject(doc) && isObject(doc.versions)) {
    for (const version of Object.keys(doc.versions)) {
      // npm's pick: no time, or no entry, passes.
      const time = limit !== null && truthy(doc.time) ? doc.time[version] : null;
      const late = time ? !(Date.parse(time) <= limit) : false;
      const excluded = policy.exclude !== undefined && semver.satisfies(version, policy.exclude);
      if (late || excluded) removed.add(version);
    }
  }
  if (isObject(out.versions)) for (const version of removed) delete out.versions[version];
  if (abbreviate?.time && isObject(doc.time)) {
    const time = {};
    for (const [k, v] of Object.entries(doc.time)) {
      if (k === 'created' || k === 'modified' || Object.hasOwn(out.versions, k)) define(time, k, v);
    }
    out.time = time;
  } else if (!abbreviate && isObject(out.time)) {
    for (const version of removed) if (isObject(out.versions) && !Object.hasOwn(out.versions, version)) delete out.time[version];
  }
  const tags = out['dist-tags'];
  if (isObject(tags) && removed.size) {
    for (const [tag, version] of Object.entries(tags)) {
      if (typeof version !== 'string' || !removed.has(version)) continue;
      if (tag !== 'latest') {
        delete tags[tag];
        continue;
      }
      const kept = Object.keys(out.versions).filter((v) => semver.valid(v) !== null);
      const releases = kept.filter((v) => !semver.prerelease(v));
      const pool = releases.length ? releases : kept;
      const best = pool.reduce((a, v) => (a === null || semver.gt(v, a) ? v : a), null);
      if (best === null) delete tags.latest;
      else tags.latest = best;
    }
  }
  if (tarballs && isObject(out.versions)) {
    for (const manifest of Object.values(out.versions)) {
      const dist = isObject(manifest) ? manifest.dist : null;
      if (isObject(dist) && typeof dist.tarball === 'string' && dist.tarball.startsWith(tarballs.from)) {
        dist.tarball = tarballs.to + dist.tarball.slice(tarballs.from.length);
      }
    }
  }
  for (const name of omit) delete out[name];
  return out;
}

function check(bytes, options, label, parsed = parseStrict(bytes)) {
  const result = new Package(bytes).transform(options);
  assert.ok(Buffer.isBuffer(result), label);
  const expected = JSON.stringify(projection(parsed, options));
  const actual = JSON.stringify(parseStrict(result));
  if (actual !== expected) assert.deepEqual(JSON.parse(actual), JSON.parse(expected), `${label}: ${result.toString().slice(0, 600)}`);
  assert.equal(actual, expected, `${label}: key order`);
  return result;
}

// A document's own layouts: as served, pretty-printed, and with its
// top-level members in reverse order (time before versions).
function layouts(doc) {
  const reversed = {};
  for (const k of Object.keys(doc).reverse()) define(reversed, k, doc[k]);
  return [['compact', Buffer.from(JSON.stringify(doc))], ['pretty', Buffer.from(JSON.stringify(doc, null, 2))],
    ['reordered', Buffer.from(JSON.stringify(reversed))]];
}

test('every fixture, in every layout, under policies a proxy uses', () => {
  for (const [name, bytes] of fixtures()) {
    const doc = parseStrict(bytes);
    // Nothing asked: the document as JSON.parse reads it.
    check(bytes, undefined, name, doc);
    const times = Object.entries(doc.time).filter(([k]) => k !== 'created' && k !== 'modified').map(([, t]) => t).sort();
    const middle = times[Math.floor(times.length / 2)];
    const latest = doc['dist-tags'].latest;
    // The registry the fixture came from, read from its own tarball URLs.
    const origin = new URL(doc.versions[latest].dist.tarball).origin + '/';
    const policies = [
      { abbreviate: true, tarballs: { from: origin, to: 'http://127.0.0.1:4873/' }, versions: { before: middle } },
      { abbreviate: { time: true }, versions: { before: new Date(middle), exclude: `>=${semver.major(latest)}.0.0` } },
      { tarballs: { from: origin, to: 'https://mirror.example/npm/' }, versions: { before: Date.parse(middle) }, omit: ['readme', 'users'] },
      { versions: { exclude: latest } },
      { abbreviate: true, versions: { before: '1970-01-01' } },
      { tarballs: { from: origin, to: '' } },
    ];
    for (const [layout, text] of layouts(doc)) {
      for (const options of [{ abbreviate: true }, { abbreviate: { time: true } }, ...policies]) {
        check(text, options, `${name} ${layout} ${JSON.stringify(options)}`);
      }
    }
  }
});

// Prefixes and URLs that test the splice: escapes in the URL or around the
// prefix's end, an empty prefix, a prefix as long as the URL or longer, new
// prefixes that need escapes.
test('tarball prefixes: escaped URLs and edge cases', () => {
  const urls = [
    '"https://r.example/a/-/a-1.0.0.tgz"',
    '"https:\\/\\/r.example\\/a\\/-\\/a-1.0.0.tgz"',
    '"\\u0068ttps://r.example/a/-/a-1.0.0.tgz"',
    '"https://r.example/\\u00e9/a.tgz"',
    '"https://r.example/"',
    '"https://r.example"',
    '"http://other/a.tgz"',
    '5',
    '""',
  ];
  const prefixes = [['https://r.example/', 'http://127.0.0.1:1/'], ['', 'x:'], ['https://r.example/a/-/a-1.0.0.tgz', 'y'],
    ['https://r.example/é', 'z'], ['https://r.example', 'a "quoted" \\ \n é/'], ['https://r.example/', 'https://r.example/']];
  for (const url of urls) {
    for (const [from, to] of prefixes) {
      for (const dist of [`{"tarball":${url}}`, `{ "shasum" : "s", "tarball" : ${url} , "tarball":${url}}`, `[${url}]`]) {
        const text = `{"name":"a","versions":{"1.0.0":{"name":"a","dist":${dist},"x":{"dist":{"tarball":${url}}}},"2.0.0":{"dist":${dist},"dist":{"tarball":${url}}}}}`;
        for (const abbreviate of [false, true]) check(Buffer.from(text), { abbreviate, tarballs: { from, to } }, `${text} ${from} ${to}`);
      }
    }
  }
});

// Generated documents: tags that name dropped versions, every version
// dropped, prereleases only, repeated members and odd times.
test('generated documents: dropped versions, their times and the tags that named them', () => {
  const rand = prng(2501);
  const versions = ['1.0.0', '1.0.1', '1.2.0', '2.0.0-rc.1', '2.0.0', '3.0.0-beta', 'v4.0.0', '10', 'latest', '1.0.0+build'];
  const times = ['"2020-01-01T00:00:00.000Z"', '"2021-06-30T12:00:00Z"', '"2022-02-28T00:00:00.000Z"', '"2023-03-31"', '"June 1, 2021"', '"nope"', '1600000000000', 'null', '""', '{}'];
  const policies = [
    { versions: { before: '2021-01-01' } },
    { versions: { before: '2019-01-01' } },
    { versions: { exclude: '*' } },
    { versions: { exclude: '>=2.0.0-0' } },
    { versions: { exclude: '1.x || >=3.0.0-0', before: '2022-12-31T23:59:59.999Z' } },
    { abbreviate: true, versions: { before: '2021-07-01' } },
    { abbreviate: { time: true }, versions: { exclude: '<2.0.0' }, omit: ['modified'] },
  ];
  for (let i = 0; i < 400; i++) {
    const keys = versions.filter(() => rand() < 0.6);
    const manifests = keys.map((v) => `"${v}":{"version":"${v}","dist":{"tarball":"https://r/${v}.tgz"}}`);
    const tagged = () => (rand() < 0.8 && keys.length ? rand.pick(keys) : rand.pick(versions));
    const tags = [`"latest":"${tagged()}"`, `"next":"${tagged()}"`, `"beta":"${tagged()}"`];
    if (rand() < 0.2) tags.push(`"latest":"${tagged()}"`);
    if (rand() < 0.1) tags.push('"odd":5');
    const time = ['"created":"2019-01-01T00:00:00.000Z"', '"modified":"2024-01-01T00:00:00.000Z"', ...keys.filter(() => rand() < 0.9).map((v) => `"${v}":${rand.pick(times)}`)];
    const top = [`"name":"g"`, `"dist-tags":{${tags.join(',')}}`, `"versions":{${manifests.join(',')}}`,
      rand() < 0.9 ? `"time":{${time.join(',')}}` : '"time":"t"', '"readme":"r"'];
    for (let j = top.length - 1; j > 0; j--) {
      const k = rand.int(j + 1);
      [top[j], top[k]] = [top[k], top[j]];
    }
    if (rand() < 0.1) top.push('"readme":"again"');
    const text = `{${top.join(rand.pick([',', ',\n  ']))}}`;
    for (const options of policies) check(Buffer.from(text), options, `${text} ${JSON.stringify(options)}`);
  }
  // Every version dropped: no versions, no tags naming them, no latest.
  const all = Buffer.from('{"name":"a","dist-tags":{"latest":"1.0.0","x":"9.9.9"},"versions":{"1.0.0":{}},"time":{"1.0.0":"2030-01-01T00:00:00.000Z"}}');
  assert.equal(check(all, { versions: { exclude: '*' } }, 'all').toString(), '{"name":"a","dist-tags":{"x":"9.9.9"},"versions":{},"time":{}}');
  assert.equal(check(all, { versions: { before: '2025-01-01' }, abbreviate: true }, 'all').toString(), '{"name":"a","dist-tags":{"x":"9.9.9"},"versions":{}}');
});

// A time object that is written again (abbreviated, or with versions
// dropped) holds each name once, in its first place with its last value:
// compact documents with nothing else repeated give JSON.stringify's text.
test('repeated time names are written once', () => {
  const docs = [
    '{"versions":{"1.0.0":{},"2.0.0":{}},"time":{"1.0.0":"a","modified":"m","1.0.0":"b","created":"c","2.0.0":"x","created":"d"}}',
    '{"time":{"x":"1","x" : "2","3.0.0":"2030-01-01T00:00:00.000Z","modified":"m","3.0.0":"2020-01-01T00:00:00.000Z"},"versions":{"2.0.0":{},"3.0.0":{}},"time":{"x":"1","2.0.0":"2030-01-01T00:00:00.000Z","x":"3"}}',
    '{"versions":{"1.0.0":{},"1.0.\\u0030":{"name":"a"},"2.0.0":{}},"time":{"1.0.\\u0030":"a","2.0.0":"2030-01-01T00:00:00.000Z","1.0.0":"b","unpublished":{},"unpublished":{"x":1}}}',
  ];
  const options = [{ abbreviate: { time: true } }, { versions: { exclude: '2.x' } }, { versions: { before: '2025-01-01' } },
    { abbreviate: { time: true }, versions: { exclude: '1.x' } }];
  for (const text of docs) {
    const bytes = Buffer.from(text);
    for (const option of options) {
      const expected = JSON.stringify(projection(JSON.parse(text), option));
      assert.equal(check(bytes, option, text).toString(), expected, `${text} ${JSON.stringify(option)}`);
    }
    assert.equal(new Package(bytes).abbreviate({ time: true }).toString(), JSON.stringify(projection(JSON.parse(text), options[0])), text);
  }
});

test('names that do not decode and documents that are not objects', () => {
  for (const bad of ['\\ud800', '\\uZZZZ']) {
    const text = `{"${bad}":1,"name":"p","dist-tags":{"${bad}":"1.0.0","latest":"2.0.0"},"versions":{"${bad}":{},"1.0.0":{"dist":{"tarball":"https://r/1"}},"2.0.0":{}},"time":{"${bad}":"x","2.0.0":"2030-01-01T00:00:00.000Z"}}`;
    const readable = JSON.parse(text.split(`"${bad}":1,`).join('').replace(`"${bad}":"1.0.0",`, '').replace(`"${bad}":{},`, '').replace(`"${bad}":"x",`, ''));
    for (const options of [{ versions: { before: '2026-01-01' }, tarballs: { from: 'https://r/', to: 'x/' } }, { abbreviate: { time: true }, versions: { before: '2026-01-01' } }]) {
      check(Buffer.from(text), options, text, readable);
    }
  }
  for (const text of ['[]', '"s"', '0', 'null', '{}', '{"versions":[1]}', '{"versions":"1.0.0","time":{"1.0.0":"2030-01-01"}}']) {
    check(Buffer.from(text), { versions: { before: '2026-01-01' } }, text);
    check(Buffer.from(text), { abbreviate: true, omit: ['name'] }, text);
  }
});

test('options are checked', () => {
  const pkg = new Package(Buffer.from('{"versions":{}}'));
  const cases = [
    [5, 'ObjectExpected', 'options must be an object'],
    [{ abbreviate: 'yes' }, 'BooleanExpected', 'options.abbreviate must be a boolean or { time }'],
    [{ abbreviate: { time: 1 } }, 'BooleanExpected', 'options.abbreviate.time must be a boolean'],
    [{ tarballs: 'x' }, 'ObjectExpected', 'options.tarballs must be { from, to }'],
    [{ tarballs: { from: 'a' } }, 'StringExpected', 'options.tarballs.to must be a string'],
    [{ tarballs: { to: 'a' } }, 'StringExpected', 'options.tarballs.from must be a string'],
    [{ versions: 1 }, 'ObjectExpected', 'options.versions must be { before, exclude }'],
    [{ versions: { before: 'not a date' } }, 'InvalidArg', 'options.versions.before is not a valid date'],
    [{ versions: { exclude: '>=>1' } }, 'InvalidArg', 'options.versions.exclude is not a valid range: >=>1'],
    [{ versions: { exclude: 1 } }, 'StringExpected', 'options.versions.exclude must be a string'],
    [{ omit: 'readme' }, 'InvalidArg', 'Given napi value is not an array'],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => pkg.transform(options), (e) => e.code === code && e.message === message, JSON.stringify(options));
  }
  for (const options of [undefined, null, {}, { abbreviate: false, tarballs: null, versions: {}, omit: [] }]) {
    assert.equal(pkg.transform(options).toString(), '{"versions":{}}');
  }
});

// Under WebAssembly a Package reads its own copy, which nothing detaches.
test('a buffer detached while times are parsed is noticed, not read', () => {
  const bytes = new Uint8Array(Buffer.from('{"versions":{"1.0.0":{}},"time":{"1.0.0":"June 1, 2021"}}'));
  const pkg = new Package(bytes);
  const parse = Date.parse;
  Date.parse = (text) => {
    structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
    return parse(text);
  };
  try {
    const policy = { versions: { before: '2022-01-01' } };
    if (wasm) assert.equal(pkg.transform(policy).toString(), '{"versions":{"1.0.0":{}},"time":{"1.0.0":"June 1, 2021"}}');
    else assert.throws(() => pkg.transform(policy), /detached, transferred or resized/);
  } finally {
    Date.parse = parse;
  }
});

test('bytes changed after construction give JSON still, or an Error', () => {
  const text = JSON.stringify({ name: 'a', 'dist-tags': { latest: '2.0.0' }, versions: { '1.0.0': { dist: { tarball: 'https://r/1' } }, '2.0.0': { dist: { tarball: 'https://r/2' }, deps: { x: [1, 2, { y: '}' }] } } }, time: { '1.0.0': '2020-01-01T00:00:00.000Z', '2.0.0': '2030-01-01T00:00:00.000Z' } });
  const policies = [undefined, { abbreviate: true, versions: { before: '2025-01-01' } }, { tarballs: { from: 'https://r/', to: 'x' }, versions: { exclude: '1.x' } }, { abbreviate: { time: true }, tarballs: { from: 'https://r/', to: 'x' } }];
  for (let cut = 1; cut < text.length; cut++) {
    for (const fill of [0x20, 0x7b, 0x22]) {
      const bytes = Buffer.from(text);
      const pkg = new Package(bytes);
      bytes.fill(fill, cut);
      for (const options of policies) {
        let result;
        try {
          result = pkg.transform(options);
        } catch (e) {
          assert.ok(e instanceof Error, `${cut}`);
          continue;
        }
        assert.doesNotThrow(() => JSON.parse(result), `${cut} ${fill} ${JSON.stringify(options)}: ${result}`);
      }
    }
  }
});
