'use strict';

// pickManifest against npm-pick-manifest on JSON.parse of the same bytes:
// the same manifest, deep-equal, or the same error (message, code and every
// property). manifest() against JSON.parse.

const test = require('node:test');
const assert = require('node:assert/strict');
const npmPickManifest = require('npm-pick-manifest');
const { Package } = require('..');
const { fixtures, prng, wasm } = require('./helpers');

function outcome(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return { error: { message: error.message, ...error } };
  }
}

// The oracle's packument, parsed once per document: its only change to it,
// normalising the bin of a manifest it picks, gives the same again.
const parsed = new WeakMap();
function same(bytes, pkg, wanted, opts, label) {
  if (!parsed.has(bytes)) parsed.set(bytes, JSON.parse(bytes.toString()));
  const expected = outcome(() => npmPickManifest(parsed.get(bytes), wanted, opts));
  const got = outcome(() => pkg.pickManifest(wanted, opts));
  assert.deepEqual(got, expected, `${label} ${JSON.stringify(wanted)} ${JSON.stringify(opts)}`);
}

const docs = fixtures().map(([name, bytes]) => [name, bytes, JSON.parse(bytes.toString())]);

// Every distinct range the corpus's own manifests ask for.
const ranges = new Set();
for (const [, , doc] of docs) {
  for (const manifest of Object.values(doc.versions || {})) {
    for (const field of ['dependencies', 'peerDependencies', 'engines']) {
      const map = manifest[field];
      if (map && typeof map === 'object') for (const r of Object.values(map)) if (typeof r === 'string') ranges.add(r);
    }
  }
}

test('real documents: every dist-tag, every corpus range, dates from their own time, several Nodes', () => {
  const nodes = [undefined, null, 'v0.10.48', 'v4.9.1', 'v12.22.12', 'v18.20.4', 'v23.0.0-pre'];
  for (const [name, bytes, doc] of docs) {
    const pkg = new Package(bytes);
    const tags = Object.keys(doc['dist-tags'] || {});
    for (const tag of [...tags, '', '*', undefined, 'no-such-tag', 'x']) {
      for (const nodeVersion of nodes) same(bytes, pkg, tag, nodeVersion === undefined ? {} : { nodeVersion }, name);
    }
    for (const range of ranges) same(bytes, pkg, range, {}, name);
    const times = Object.entries(doc.time || {});
    const r = prng(times.length);
    const dates = Array.from({ length: 12 }, () => r.pick(times)[1]).concat(['1999-01-01', 'not a date']);
    for (const before of dates) {
      for (const wanted of ['latest', '*', '^1', '>=0.1.0 <2', tags[tags.length - 1], '4.x']) {
        same(bytes, pkg, wanted, { before }, name);
        same(bytes, pkg, wanted, { before: new Date(before), nodeVersion: 'v6.0.0' }, name);
      }
    }
    for (const range of [...ranges].filter((_, i) => i % 7 === 0)) {
      same(bytes, pkg, range, { nodeVersion: 'v0.8.0', npmVersion: '1.4.0' }, name);
    }
  }
});

test('manifest(): each version as JSON.parse gives it, null when absent', () => {
  for (const [, bytes, doc] of docs) {
    const pkg = new Package(bytes);
    // Each lookup reads the versions through; a few hundred per document do.
    const entries = Object.entries(doc.versions || {});
    const step = Math.ceil(entries.length / 300);
    for (let i = 0; i < entries.length; i += step) assert.deepEqual(pkg.manifest(entries[i][0]), entries[i][1]);
    assert.equal(pkg.manifest('0.0.0-none'), null);
    // After a pick, through the versions it read.
    const picked = new Package(bytes);
    try {
      picked.pickManifest('latest');
    } catch {}
    for (let i = 0; i < entries.length; i += step) assert.deepEqual(picked.manifest(entries[i][0]), entries[i][1]);
    assert.equal(picked.manifest('0.0.0-none'), null);
  }
  const odd = Buffer.from('{"versions":{"1.0.0":{"a":1},"\\u0031.0.1":"s","1.0.0":{"funding":"x","b":[1]}}}');
  const pkg = new Package(odd);
  for (const round of ['first', 'after a pick']) {
    assert.deepEqual(pkg.manifest('1.0.0'), { funding: 'x', b: [1] }, round);
    assert.equal(pkg.manifest('1.0.1'), 's', round);
    assert.equal(pkg.manifest('constructor'), null, round);
    pkg.pickManifest('*');
  }
  assert.equal(new Package(Buffer.from('{}')).manifest('1.0.0'), null);
  for (const versions of ['[{"version":"1.0.0"}]', '"abc"']) {
    const other = new Package(Buffer.from(`{"versions":${versions}}`));
    for (const round of ['first', 'after a pick']) {
      assert.equal(other.manifest('0'), null, `${versions} ${round}`);
      assert.throws(() => other.pickManifest('*'), { code: 'ETARGET' });
    }
  }
  assert.throws(() => pkg.manifest(1), { code: 'StringExpected' });
});

// A document of odd shapes: loose and invalid keys, deprecated of every
// type, engines of every shape, time entries missing or unreadable, staged
// and restricted versions.
function generated(seed) {
  const r = prng(seed);
  const keys = ['1.0.0', '1.0.1', '1.1.0', 'v1.2.0', '=1.3.0', '1.4.0+build', '1.4.0', '2.0.0-beta.1', '2.0.0-rc.1',
    '2.0.0', '2.1.0', '3.0.0-0', '01.2.3', 'not-a-version', '4', '10.0.0', '0.0.1', '1.2.3.4', '2.0.1'];
  const deprecated = [undefined, undefined, true, false, '', 'use another', 0, 1, null, {}, []];
  const engines = [undefined, undefined, {}, { node: '>=4' }, { node: '<1' }, { node: 'nonsense range' }, { node: 5 },
    { node: '' }, { npm: '>=7' }, { npm: '<2' }, 'node >= 4', ['node'], null, { node: '>=8 || ^0.10' }, { node: { x: 1 } }];
  const times = [undefined, '2014-01-01T00:00:00.000Z', '2016-06-30T12:00:00Z', '2019-12-31T23:59:59.999Z',
    'Mon, 25 Dec 1995 13:30:00 GMT', 'garbage', '', 5, null, '2020-02-29T10:00:00.000Z', '2018-03-01'];
  const bins = [undefined, 'bin/cli.js', { a: './a.js', 'b\\c': 'x\\y.js', '..': 'z', d: 1, e: '' }, ['./bin/x', 'y/z.js'], 7, ''];
  const versions = {};
  const time = { created: '2013-01-01T00:00:00.000Z', modified: '2021-01-01T00:00:00.000Z' };
  for (const key of keys) {
    if (r() < 0.2) continue;
    const m = { name: 'gen', version: r() < 0.9 ? key : '9.9.9', dist: { tarball: `t/${key}` } };
    const d = r.pick(deprecated);
    if (d !== undefined) m.deprecated = d;
    const e = r.pick(engines);
    if (e !== undefined) m.engines = e;
    const b = r.pick(bins);
    if (b !== undefined) m.bin = b;
    versions[key] = m;
    const t = r.pick(times);
    if (t !== undefined) time[key] = t;
  }
  const doc = { name: 'gen', 'dist-tags': {}, versions };
  const present = Object.keys(versions);
  for (const tag of ['latest', 'next', 'beta']) if (present.length && r() < 0.8) doc['dist-tags'][tag] = r.pick(present);
  if (r() < 0.8) doc.time = time;
  if (r() < 0.4) doc.stagedVersions = { versions: { '5.0.0': { name: 'gen', version: '5.0.0' }, '1.5.0': { version: '1.5.0', deprecated: 'x' } } };
  if (r() < 0.4) {
    doc.policyRestrictions = { message: 'blocked by policy', versions: {} };
    for (const k of present) if (r() < 0.3) doc.policyRestrictions.versions[k] = versions[k];
    if (r() < 0.5) doc.policyRestrictions.versions['6.0.0'] = { version: '6.0.0' };
  }
  return doc;
}

test('generated documents: every option, marks and error against the oracle', () => {
  const wanteds = ['latest', 'next', 'beta', 'nope', '', undefined, null, '*', '^1', '~1.0', '1.0.0', 'v1.2.0', '=1.3.0', '2.0.0-beta.1',
    '>=2.0.0-0', '<1', '^9', '1.x || >=2.1', '1.0.0 - 2.0.0', 'x.x.x', '>01.2.3', '4'];
  const optionSets = [
    {},
    { nodeVersion: 'v6.0.0' },
    { nodeVersion: null, npmVersion: '6.14.0' },
    { defaultTag: 'next' },
    { defaultTag: 'beta', nodeVersion: 'v0.12.0' },
    { before: '2017-01-01' },
    { before: '2013-06-01T00:00:00.000Z' },
    { before: 1546300800000 },
    { includeStaged: true },
    { includeStaged: true, before: '2020-01-01' },
    { avoid: '1.x' },
    { avoid: '>=2.0.0-0', avoidStrict: true },
    { avoid: '^1.0.0', avoidStrict: true },
    { avoid: '*', avoidStrict: true },
    { avoid: '<3', avoidStrict: true, before: '2017-01-01' },
  ];
  for (let seed = 1; seed <= 40; seed++) {
    const doc = generated(seed);
    const bytes = Buffer.from(seed % 2 ? JSON.stringify(doc) : JSON.stringify(doc, null, 2));
    const pkg = new Package(bytes);
    for (const wanted of wanteds) for (const opts of optionSets) same(bytes, pkg, wanted, opts, `seed ${seed}`);
  }
});

// npm gives the document's own manifest, the same object every time, and a
// new one where it marks it (_shouldAvoid, avoidStrict's marks): a held
// Package gives the same object wherever npm does, and a new one elsewhere.
test('repeated picks give one object where npm gives the document\'s own', () => {
  const wanteds = ['latest', 'next', '*', '^1', '1.0.0', '=1.0.0', 'v1.2.0', '1.x || >=2.1', '2.0.0-beta.1', '^9', 'latest'];
  const optionSets = [{}, { defaultTag: 'next' }, { includeStaged: true }, { avoid: '1.x' }, { avoid: '^1.0.0', avoidStrict: true },
    { before: '2017-01-01' }, {}];
  // For each pick, the index of the first pick that gave the same object.
  const firsts = (pick) => {
    const seen = new Map();
    const out = [];
    for (const wanted of wanteds) {
      for (const opts of optionSets) {
        let value;
        try {
          value = pick(wanted, opts);
        } catch {
          value = undefined;
        }
        if (value === null || typeof value !== 'object') {
          out.push(-1);
          continue;
        }
        if (!seen.has(value)) seen.set(value, out.length);
        out.push(seen.get(value));
      }
    }
    return out;
  };
  for (let seed = 1; seed <= 12; seed++) {
    const bytes = Buffer.from(JSON.stringify(generated(seed)));
    const doc = JSON.parse(bytes.toString());
    const pkg = new Package(bytes);
    const ours = firsts((wanted, opts) => pkg.pickManifest(wanted, opts));
    assert.deepEqual(ours, firsts((wanted, opts) => npmPickManifest(doc, wanted, opts)), `seed ${seed}`);
    assert.ok(ours.some((first, i) => first >= 0 && first !== i), `seed ${seed}: nothing picked twice`);
  }
  // A change to the object is seen by the next pick of it, as in npm; another
  // Package over the same bytes has its own.
  const bytes = Buffer.from(JSON.stringify(generated(3)));
  const pkg = new Package(bytes);
  const picked = pkg.pickManifest('latest');
  picked.resolved = 'here';
  assert.equal(pkg.pickManifest('latest').resolved, 'here');
  assert.equal(new Package(bytes).pickManifest('latest').resolved, undefined);
  const { resolved, ...unchanged } = picked;
  assert.deepEqual(new Package(bytes).pickManifest('latest'), unchanged);
});

// Values as JSON.parse builds them and JavaScript coerces them: truthiness
// of numbers by their value, String() of arrays and numbers as keys and in
// messages, non-object versions and time, option objects.
test('odd values read as JavaScript reads them', () => {
  const two = '"versions":{"1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0"}}';
  const table = [
    ['{"name":"p","dist-tags":{"latest":["1.0.0"]},' + two + '}', '*'],
    ['{"name":"p","dist-tags":{"latest":1E0},"versions":{"1":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0"}}}', '*'],
    ['{"name":"p","dist-tags":{"t":1.5E1},"versions":{"15":{"version":"15.0.0"}}}', 't'],
    ['{"name":"p","dist-tags":{},"versions":{"1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0","deprecated":1e-400}}}', '*'],
    ['{"name":"p","dist-tags":{"latest":"2.0.0"},"versions":{"1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0","deprecated":-0.0e5}}}', '*'],
    ['{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":["1.0.0"]}},"policyRestrictions":{"message":"m","versions":{"1.0.0":{}}}}', 'latest'],
    ['{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0"}},"policyRestrictions":{"message":[1,[2,null]],"versions":{"1.0.0":{}}}}', 'latest'],
    ['{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0","name":["a/b/c"],"bin":"x.js"}}}', 'latest'],
    ['{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0","bin":["b/2","a/1","c/x","d/1"]}}}', 'latest'],
    ['{"name":"p","dist-tags":{},"versions":{"1.0.0":{"version":"1.0.0"}},"time":{"1.0.0":1E3}}', '*', { before: 5000 }],
    ['{"name":"p","dist-tags":{},"versions":{"1.0.0":{"version":"1.0.0"}},"time":{"1.0.0":["2015-01-01"]}}', '*', { before: '2016-01-01' }],
    ['{"name":"p","dist-tags":{},"versions":{"0":{"version":"1.0.0"},"1.0.0":{"version":"1.0.0"}},"time":"abc"}', '*', { before: '2020-01-01' }],
    ['{"name":-0.0,"dist-tags":{},"versions":{"1.0.0":{"version":"1.0.0"}}}', '2'],
    ['{"name":[1,[2,null]],"dist-tags":{},"versions":{}}', '2'],
    ['{"name":1e21,"dist-tags":{},"versions":{}}', '2'],
    ['{"name":[1.50,-1e-7,123456789012345678901234,0.000001,true,{"a":1},[],"\\u00e9"],"dist-tags":{},"versions":{}}', '2'],
    ['{"name":"p","dist-tags":{},"versions":"123"}', '*'],
    ['{"name":"p","dist-tags":{"latest":"1"},"versions":"a\\ud83d\\ude00\\"c"}', 'latest'],
    ['{"name":"p","dist-tags":{"latest":"1"},"versions":[{"version":"1.0.0"},"x"]}', 'latest'],
    ['{"name":"p","dist-tags":{},"versions":[{"version":"1.0.0"}]}', '*'],
    ['{"name":"p","dist-tags":{},' + two + '}', '*', { avoid: new String('2.x') }],
    ['{"name":"p","dist-tags":{},' + two + '}', '2', { avoid: new String(' 2.x '), avoidStrict: true }],
    ['{"name":"p","dist-tags":{},' + two + '}', '*', { avoid: new String('') }],
    ['{"name":"p","dist-tags":{},' + two + '}', '*', { before: Symbol('no time, not read') }],
    ['{"name":"p","dist-tags":{},' + two + ',"time":{}}', '*', { before: Symbol('read') }],
    ['{"name":"p","dist-tags":{},' + two + '}', '9', { before: Symbol('in the message') }],
    // avoidStrict spreads what the caret pick gives, objects or not.
    ...['1', '"ab\\u00e9\\ud83d\\ude00"', '[1,{"a":2}]', 'true', '{"version":"1.0.1"}'].map((value) => [
      `{"name":"p","dist-tags":{},"versions":{"1.0.0":{"version":"1.0.0"}},"policyRestrictions":{"versions":{"1.0.1":${value}}}}`,
      '1.0.0',
      { avoid: '1.0.0', avoidStrict: true },
    ]),
    ['{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":null}}', 'latest'],
    // Lookups by key find what every object inherits.
    ['{"name":"p","dist-tags":{},"versions":{"1.0.0":{"version":"constructor"}},"policyRestrictions":{"message":"m","versions":{}}}', '*'],
    ['{"name":"p","dist-tags":{"latest":"constructor"},"versions":{"constructor":{"version":"2.0.0"},"1.0.0":{"version":"1.0.0"}}}', '*'],
  ];
  for (const [text, wanted, opts = {}] of table) {
    const bytes = Buffer.from(text);
    same(bytes, new Package(bytes), wanted, opts, text);
  }
  // Listing the characters or elements of a huge string or array would cost
  // far more than the text: past 2^24 of them the pick refuses.
  for (const [field, value] of [['versions', `"${'a'.repeat(2 ** 24 + 1)}"`], ['time', `[${'0,'.repeat(2 ** 24)}0]`]]) {
    const pkg = new Package(Buffer.from(`{"name":"p","versions":{"1.0.0":{}},"${field}":${value}}`));
    assert.throws(() => pkg.pickManifest('*', { before: '2020-01-01' }), { code: 'InvalidArg', message: /more than 16,777,216/ }, field);
  }
});

test('repeated time keys give the last entry, whether a pick walks the time or maps it', () => {
  // The first picks of a Package find their few time entries by walking the
  // time object, later ones through a map: both must keep the last of
  // repeated names and pass over a name that does not decode.
  const versions = ['1.0.0', '1.1.0', '2.0.0', '2.1.0', '3.0.0'];
  const manifests = versions.map((v) => `"${v}":{"version":"${v}"}`).join(',');
  const times = versions.map((v, i) => `"${v}":"2030-01-01","\\ud800":"x","${v}":"201${i}-06-01"`).join(',');
  const bytes = Buffer.from(
    `{"name":"p","dist-tags":{"latest":"3.0.0","old":"1.1.0"},"versions":{${manifests}},"time":{${times}}}`,
  );
  const pkg = new Package(bytes);
  for (let round = 0; round < 3; round++) {
    for (const [wanted, before] of [['latest', '2015-01-01'], ['old', '2012-01-01'], ['2.0.0', '2013-01-01'], ['*', '2013-01-01'], ['^1', '2011-01-01'], ['latest', '2011-01-01']]) {
      same(bytes, pkg, wanted, { before }, `round ${round}`);
    }
  }
});

test('times with a UTC offset, and their neighbours, against the oracle', () => {
  // Each time is read by the module or handed to Date.parse; a before one
  // millisecond either side of it tells whether the two agree.
  const times = [];
  for (const zone of ['Z', '+00:00', '-00:00', '+05:30', '-08:00', '+23:59', '-23:59', '+24:00', '+05:60', '+0530', '+05:3x']) {
    for (const clock of ['2015-03-01T00:10:20', '2016-02-29T23:59:59.999', '2015-02-29T01:00:00', '1969-12-31T23:59:59.001']) {
      times.push(clock + zone);
    }
  }
  for (const time of times) {
    const at = Date.parse(time);
    const bytes = Buffer.from(JSON.stringify({
      name: 'p', 'dist-tags': { latest: '2.0.0' },
      versions: { '1.0.0': { version: '1.0.0' }, '2.0.0': { version: '2.0.0' } },
      time: { '1.0.0': '2000-01-01T00:00:00Z', '2.0.0': time },
    }));
    const pkg = new Package(bytes);
    for (const before of Number.isNaN(at) ? ['2020-01-01'] : [at - 1, at, at + 1]) {
      same(bytes, pkg, 'latest', { before }, time);
      same(bytes, pkg, '*', { before }, time);
    }
  }
});

// Date.parse, for the times the module does not read itself, is the
// caller's to replace; what it does to the Package is noticed, not read.
test('a Date.parse that takes the bytes or the Package away', () => {
  const text = '{"name":"p","dist-tags":{"latest":"2.0.0"},"versions":{"1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0"}},' +
    '"time":{"1.0.0":"June 1, 2021","2.0.0":"June 1, 2023"}}';
  const parse = Date.parse;
  const cases = [
    // Under WebAssembly a Package reads its own copy, which nothing detaches.
    ['transferred', (bytes) => structuredClone(bytes.buffer, { transfer: [bytes.buffer] }),
      wasm ? { version: '1.0.0' } : /detached, transferred or resized/],
  ];
  if (typeof Symbol.dispose === 'symbol') cases.push(['disposed of', (bytes, pkg) => pkg[Symbol.dispose](), /The Package was disposed/]);
  for (const [what, act, expected] of cases) {
    for (const picked of [false, true]) {
      const bytes = new Uint8Array(Buffer.from(text));
      const pkg = new Package(bytes);
      if (picked) pkg.pickManifest('latest');
      let acted = false;
      Date.parse = (t) => {
        if (!acted) act(bytes, pkg);
        acted = true;
        return parse(t);
      };
      try {
        const pick = () => pkg.pickManifest('*', { before: '2022-01-01' });
        if (expected instanceof RegExp) assert.throws(pick, expected, what);
        else assert.deepEqual(pick(), expected, what);
      } finally {
        Date.parse = parse;
      }
    }
  }
});

// What npm's specifier parser throws for specifiers that are not the registry's, or
// else that only tags, versions and ranges are supported: the same message,
// code, properties and class of error.
test('files, aliases, git and URLs: the errors npm throws for them', () => {
  const bytes = Buffer.from('{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0"}}}');
  const doc = JSON.parse(bytes.toString());
  const pkg = new Package(bytes);
  const specs = [
    // URLs: the protocol decides, and one that does not parse throws the URL's error.
    'workspace:*', 'workspace:^1.0.0', 'ftp://x/y', 'http://', 'https://', 'HTTP://x', 'http://h/x.tgz', 'foo:bar',
    'FOO:bar', 'foo://a b', 'foo://[x', 'mailto:x@y', 'git+foo://x', 'git+http://', 'ssh://h/x',
    // Aliases: what follows npm: is read again, with its own name and errors.
    'npm:npm:x@1', 'npm:npm:npm:x', 'npm:x@npm:y', 'NPM:x@1', 'npm:@1', 'npm:', 'npm:x', 'npm:x@1', 'npm:@s/x@1',
    'npm:_x@1', 'npm:.x@1', 'npm:node_modules@1', 'npm:a/b', 'npm:file:x', 'npm:x@a b', 'npm:x@git+ssh://git@h:a/b',
    'npm:workspace:*', 'npm:http://', 'npm:git@h.com:a/b', 'npm:x@', 'npm:@', 'npm:x@~1', 'npm:x@latest', 'npm:x@%',
    // Git hosts' shortcuts and git URLs: the committish and its parts.
    'github:a/b#x::y', 'github:a/b#x', 'github:a/b#semver:^1::x', 'github:a/b#x::semver:^1', 'github:a/b#semver:1::semver:2',
    'github:a/b#path:a::path:b', 'github:a/b#semver:%ZZ', 'github:a/b#%E0%A4%A', 'github:a/b#%3A%3A', 'github:a/b#a%3A%3Ab',
    'GitHub:a/b#x::y', 'gitlab:a/b#x::y', 'gist:a#x::y', 'bitbucket:a/b#x::y', 'sourcehut:a/b#x::y', 'github:%ZZ/b#x::y',
    // As the URL parser reads them: space around, and a host it refuses (then the second try).
    '\tgitlab:', ' gist:semver:*', '\tgist:x::y#a::b', '\tgist::', '  gitlab::', '\tgist:[', ' gist:a b', 'gist://a b/c#x::y',
    'gist://h:99999/c#x::y', 'gist://h:80/c#x::y', 'gist://@h/c#x::y',
    'a/b#x::y', 'a/b#x', 'a/b#::x', 'a/b#x::', 'a/b#semver:', 'a/b#semver:::x', 'a/b/c#x::y', '@a/b#x::y',
    'git+ssh:', 'git+ssh://git@h:a/b#x::y', 'git+ssh://git@h:22/b#x::y', 'git+ssh://git@h:a/b#x', 'git+https://h/x.git#x::y',
    'git://h/x#a::b', 'git+file://c:\\x#a::b',
    // Files and directories.
    'file:', 'file:../x', 'FILE:x', 'c:x', 'x.tgz', './x', '~/x', '/x', 'user/repo', 'git@h.com:a/b#x::y',
    // Malformed file: URLs, which npm's path encoding and rewrites make well-formed before its URL reads them.
    'file://[x', 'file://h:99999/x', 'file:%ZZ', 'file://a b/x',
  ];
  const thrown = (fn) => {
    try {
      fn();
    } catch (error) {
      return { type: error.constructor.name, message: error.message, ...error };
    }
    return undefined;
  };
  for (const spec of specs) {
    const expected = thrown(() => npmPickManifest(doc, spec));
    assert.ok(expected, spec);
    assert.deepEqual(thrown(() => pkg.pickManifest(spec)), expected, spec);
  }
  // A dist-tag's version is read again as a range: npm's parser reads it too.
  const tagged = Buffer.from('{"name":"p","dist-tags":{"t":"x::y"},"versions":{},"time":{"x::y":"2030-01-01T00:00:00.000Z"}}');
  same(tagged, new Package(tagged), 't', { before: '2020-01-01' }, 'tag read as a range');
});

// Remotes hosted-git-info knows by their domain, written as URLs and in scp
// form: a committish npm refuses throws its error, one that does not decode
// leaves the remote to the URL rules, and the valid ones are git specifiers. Also
// remotes on other hosts, and the corrections that only the URL parser can
// tell from a tag npm refuses.
test('git remotes on known hosts: every form and committish against the oracle', () => {
  const hosts = [
    ['github.com', 'a/b'], ['www.github.com', 'a/b.git'], ['GitHub.com', 'a/b'], ['gitlab.com', 'g/s/p'], ['gitlab.com', 'g/-/p'],
    ['bitbucket.org', 'a/b'], ['bitbucket.org', 'a/b/get/x'], ['gist.github.com', 'abc'], ['gist.github.com', 'a/abc/raw'],
    ['git.sr.ht', '~a/b'], ['git.sr.ht', '~a/b/archive/x'], ['h.example', 'a/b'], ['github.com', '%ZZ/b'], ['github.com', 'a'],
  ];
  const forms = [
    (h, p) => `https://${h}/${p}`, (h, p) => `http://${h}/${p}`, (h, p) => `git+https://${h}/${p}.git`, (h, p) => `git+http://${h}/${p}`,
    (h, p) => `git://${h}/${p}`, (h, p) => `ssh://git@${h}/${p}`, (h, p) => `git+ssh://git@${h}/${p}`, (h, p) => `git+ssh://git@${h}:${p}`,
    (h, p) => `git@${h}:${p}`, (h, p) => `u:pw@${h}:${p}`, (h, p) => ` https://${h}/${p}`, (h, p) => `https://${h}/${p}/tree/t`,
    (h, p) => `https://${h}/${p}/tree`, (h, p) => `https://${h}/${p}/blob/t`,
  ];
  const committishes = ['', '#x', '#x::y', '#semver:^1::x', '#x::semver:1', '#path:a::path:b', '#semver:%ZZ', '#%ZZ', '#a%3A%3Ab'];
  // No slash at all: only the URL parser's corrections make these remotes.
  const unslashed = [
    'git@gist.github.com:abc', ' git@gist.github.com:abc', ' git+ssh:gist.github.com:abc', ' https:\\\\gist.github.com\\abc',
    'x:y@gist.github.com:abc', 'git@gist.github.com:..', 'git@GIST.github.com:abc', 'git@gist.github.com:abc?q', ' a:b', 'a@b:c', ':',
  ];
  const specs = [];
  for (const [host, path] of hosts) for (const form of forms) for (const c of committishes) specs.push(form(host, path) + c);
  for (const remote of unslashed) for (const c of committishes) specs.push(remote + c);
  const thrown = (fn) => {
    try {
      return { value: fn() };
    } catch (error) {
      return { type: error.constructor.name, message: error.message, ...error };
    }
  };
  // A dist-tag naming one is read again as a range.
  const bytes = Buffer.from('{"name":"p","dist-tags":{"latest":"1.0.0","g":"git@gist.github.com:abc#x::y"},"versions":{"1.0.0":{"version":"1.0.0"}}}');
  const doc = JSON.parse(bytes.toString());
  const pkg = new Package(bytes);
  const messages = new Set();
  for (const spec of [...specs, 'g']) {
    for (const opts of [{}, { before: '2020-01-01' }]) {
      const expected = thrown(() => npmPickManifest(doc, spec, opts));
      assert.deepEqual(thrown(() => pkg.pickManifest(spec, opts)), expected, JSON.stringify(spec));
      messages.add(expected.message);
    }
  }
  // A host without URL.canParse: the URL's throw is caught instead.
  const canParse = Object.getOwnPropertyDescriptor(URL, 'canParse');
  delete URL.canParse;
  try {
    for (const spec of ['git@gist.github.com:abc#x::y', 'https://github.com/a/b#x::y', ' a:b', 'git+ssh://git@github.com/a/b#semver:%ZZ', 'http://'])
      assert.deepEqual(thrown(() => pkg.pickManifest(spec)), thrown(() => npmPickManifest(doc, spec)), `${JSON.stringify(spec)} without URL.canParse`);
  } finally {
    Object.defineProperty(URL, 'canParse', canParse);
  }
  // The table reaches each of npm's outcomes for these.
  for (const m of ['cannot override existing committish with a second committish', 'URI malformed', 'Only tag, version, and range are supported'])
    assert.ok(messages.has(m), m);
  assert.ok([...messages].some((m) => m.startsWith('Invalid tag name')));
});

test('spec kinds and their errors', () => {
  const doc = {
    name: 'kinds',
    'dist-tags': { latest: '1.0.0', odd: 'banana' },
    versions: { '1.0.0': { version: '1.0.0' }, '2.0.0-pre': { version: '2.0.0-pre' } },
    time: { '1.0.0': '2020-01-01T00:00:00.000Z' },
    policyRestrictions: { message: 'no', versions: { '2.0.0-pre': { version: '2.0.0-pre' } } },
  };
  const bytes = Buffer.from(JSON.stringify(doc));
  const pkg = new Package(bytes);
  const table = [
    ['latest', 'tag'],
    ['1.0.0', 'version'],
    [' 1.0.0 ', 'version'],
    ['^1', 'range'],
    ['2.0.0-pre', 'E403 on a restricted version'],
    ['odd', 'a tag naming no version'],
    ['has space', 'EINVALIDTAGNAME'],
    ['file:../x', 'not a registry spec'],
    ['./x', 'not a registry spec'],
    ['user/repo', 'not a registry spec'],
    ['x.tgz', 'not a registry spec'],
    ['npm:other@1', 'not a registry spec'],
    ['git+https://h/x.git', 'not a registry spec'],
    ['3.0.0', 'ETARGET'],
    ['<0.0.1', 'ETARGET'],
  ];
  for (const [wanted] of table) {
    same(bytes, pkg, wanted, {}, 'kinds');
    same(bytes, pkg, wanted, { before: '2019-01-01' }, 'kinds');
  }
  // npm refuses some names before it reads what is wanted.
  for (const name of ['_under', '.dot', '-dash', ' spaced ', 'node_modules', 'Favicon.ico', 'a b', '.a b', '@scope/ok', '@scope/.x', '@scope/a/b', '@/x', 'a/b', '@s/', 5, '', null, 'UPPER', '@s/_x', 'caf\u00e9']) {
    const named = Buffer.from(JSON.stringify({ ...doc, name }));
    for (const wanted of ['latest', '^1', 'has space']) same(named, new Package(named), wanted, {}, `name ${name}`);
  }
  const empty = Buffer.from('{"name":"e","versions":{}}');
  same(empty, new Package(empty), '*', {}, 'no versions');
  same(empty, new Package(empty), 'latest', {}, 'no versions');
  assert.throws(() => pkg.pickManifest(1), { code: 'StringExpected' });
});
