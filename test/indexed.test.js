'use strict';

// The indexed form: every member of a Package made from it answers as
// `new Package` over the document's own bytes does, and damaged or changed
// indexed bytes end in an Error or an answer of the bytes as they now are.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isDeepStrictEqual, inspect } = require('node:util');
const { Package } = require('..');
const { fixtures, parseStrict, prng, throwsWith, wasm } = require('./helpers');

const define = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
const FOOTER = 32;

// Every member, with arguments that reach its interesting paths; each
// answer is a value or the error's code and message.
function members(doc) {
  const keys = doc && typeof doc === 'object' && doc.versions && typeof doc.versions === 'object' ? Object.keys(doc.versions) : [];
  const some = [keys[0], keys[keys.length >> 1], keys[keys.length - 1], 'nope'].filter((v) => v !== undefined);
  const times = doc && doc.time && typeof doc.time === 'object' ? Object.values(doc.time).filter((t) => typeof t === 'string').sort() : [];
  const middle = times[times.length >> 1];
  const picks = [['latest'], [], ['*'], ['^1'], ['>=0.0.0-0'], ['next'], ['nope'], ...some.map((v) => [v]),
    ['*', { before: middle }], ['^1 || ^2 || ^3', { nodeVersion: '0.8.0' }], ['*', { avoid: '>=1', avoidStrict: true }],
    ['latest', { includeStaged: true }], ['latest', { defaultTag: 'beta' }]];
  return [
    ...['name', 'description', 'distTags', 'time', 'maintainers', 'repository', 'readme', 'readmePosition', 'isUnpublished', 'versions']
      .map((name) => [name, (p) => p[name]]),
    ['getLatestVersion', (p) => p.getLatestVersion()],
    ['getMetaInfo', (p) => p.getMetaInfo()],
    ['getInPosition', (p) => p.getInPosition(['versions', some[0] ?? 'x', 'dist'])],
    ['diff', (p) => p.diff(some)],
    ['abbreviate', (p) => p.abbreviate()],
    ['abbreviate time', (p) => p.abbreviate({ time: true })],
    ['transform', (p) => p.transform({ abbreviate: true, versions: { exclude: '>=2' }, omit: ['readme'] })],
    ['applyEdits', (p) => p.applyEdits([{ keyPath: ['name'], value: '"x"' }, { keyPath: ['readme'], delete: true }])],
    ['applyEdits indexed', (p) => p.applyEdits(editsOf(keys), { indexed: true })],
    ...some.flatMap((v) => [[`getVersion ${v}`, (p) => p.getVersion(v)], [`manifest ${v}`, (p) => p.manifest(v)]]),
    ...picks.map((args) => [`pickManifest ${JSON.stringify(args)}`, (p) => p.pickManifest(...args)]),
  ];
}

// Edits a registry makes on publish: a tag moved, a manifest added, one
// deprecated, the readme dropped.
function editsOf(keys) {
  const list = [{ keyPath: ['dist-tags', 'latest'], value: '"9.0.0"' }, { keyPath: ['versions', '9.0.0'], value: '{"name":"x","version":"9.0.0"}' },
    { keyPath: ['readme'], delete: true }];
  if (keys.length) list.push({ keyPath: ['versions', keys[0], 'deprecated'], value: '"use 9"' });
  return list;
}

// Answers are large: a failure shows their beginnings.
function same(actual, expected, label) {
  if (isDeepStrictEqual(actual, expected)) return;
  const show = (v) => inspect(v, { depth: 3, maxStringLength: 300, maxArrayLength: 10, breakLength: Infinity });
  assert.fail(`${label}\n  actual:   ${show(actual)}\n  expected: ${show(expected)}`);
}

function answer(fn) {
  try {
    const value = fn();
    return Buffer.isBuffer(value) ? { buffer: value.toString('latin1') } : { value };
  } catch (error) {
    return { error: { code: error.code, message: error.message, name: error.name } };
  }
}

let dir;
test.before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-indexed-'));
});
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

let files = 0;
// The three ways to a Package: the JSON, the indexed form in memory, and an
// indexed file opened (where the host has files).
function forms(bytes) {
  const indexed = new Package(bytes).toIndexed();
  // By parts: only the index is there at first, the rest read on demand;
  // what is not read yet is never looked at, zeros or bytes that would
  // mislead a pick (manifests deprecated and fitting no engine).
  const byParts = (fill) => () => {
    const bytes = Buffer.alloc(indexed.length, fill);
    const documentLength = indexed.readUInt32LE(indexed.length - FOOTER + 16);
    indexed.copy(bytes, documentLength, documentLength);
    return Package.fromIndexed(bytes, (start, end) => indexed.copy(bytes, start, start, end));
  };
  const list = [['fromIndexed', () => Package.fromIndexed(indexed)], ['fromIndexed by parts', byParts(0)],
    ['fromIndexed by parts over other bytes', byParts('{"engines":{"node":"<0"},"deprecated":1}')]];
  if (typeof Package.open === 'function') {
    const file = path.join(dir, `${files++}.json`);
    fs.writeFileSync(file, indexed);
    list.push(['open', () => Package.open(file)]);
    const plain = path.join(dir, `${files++}.json`);
    fs.writeFileSync(plain, bytes);
    list.push(['open plain', () => Package.open(plain)]);
  }
  return { indexed, list };
}

function sameAnswers(bytes, label) {
  const doc = parseStrict(bytes);
  const table = members(doc);
  const plain = new Package(bytes);
  const expected = table.map(([, fn]) => answer(() => fn(plain)));
  const { indexed, list } = forms(bytes);
  assert.deepEqual(indexed.subarray(0, bytes.length), bytes, `${label}: the document comes first, unchanged`);
  for (const [form, make] of list) {
    // Picks first (through the index), and picks after a member that read the document whole.
    for (const order of ['picks first', 'members first']) {
      const pkg = make();
      const rows = table.map((row, i) => [row, i]);
      if (order === 'picks first') rows.sort(([a], [b]) => b[0].startsWith('pick') - a[0].startsWith('pick'));
      for (const [[name, fn], i] of rows) same(answer(() => fn(pkg)), expected[i], `${label}, ${form}, ${order}: ${name}`);
      same(answer(() => pkg.toIndexed()), answer(() => indexed), `${label}, ${form}: toIndexed`);
      pkg.close?.();
    }
  }
}

// A document's own layouts: as served, pretty-printed, and with its
// top-level members in reverse order.
function layouts(doc) {
  const reversed = {};
  for (const k of Object.keys(doc).reverse()) define(reversed, k, doc[k]);
  return [['compact', Buffer.from(JSON.stringify(doc))], ['pretty', Buffer.from(JSON.stringify(doc, null, 2))],
    ['reordered', Buffer.from(JSON.stringify(reversed))]];
}

test('every member over every fixture layout answers as new Package does', () => {
  for (const [name, bytes] of fixtures()) {
    for (const [layout, text] of layouts(parseStrict(bytes))) sameAnswers(text, `${name} ${layout}`);
  }
});

// Texts JSON.stringify never writes: repeated members and versions, escaped
// and array-index keys, staged and restricted versions, odd manifests,
// whitespace around the document, and documents that are not objects.
const generated = [
  ['repeats', '{"name":"a","versions":{"1.0.0":{"v":1},"2.0.0":{"v":2},"1.0.0":{"version":"1.0.0","x":3}},"dist-tags":{"latest":"1.0.0"},"versions":{"3.0.0":{"version":"3.0.0"},"3.0.0":{"version":"3.0.0","w":1}},"dist-tags":{"latest":"3.0.0"}}'],
  ['escaped keys', ' \n{"n\\u0061me":"b","versions":{"1.0.\\u0030":{"version":"1.0.0","deprecated":"no"},"1.0.1":{"version":"1.0.1","engines":{"node":">=99"}},"\\"q\\"":{}},"dist-tags":{"latest":"1.0.1"},"time":{"1.0.0":"2020-01-01T00:00:00.000Z","1.0.1":"2021-01-01T00:00:00Z","modified":"x"}} \n'],
  ['array-index keys', '{"versions":{"10":{"version":"10.0.0"},"2":{"version":"2.0.0"},"1.0.0":{"version":"1.0.0"}},"time":{"1":"2020-01-01","1.0.0":"2020-01-02"},"dist-tags":{"latest":"2"}}'],
  ['staged and restricted', '{"name":"s","versions":{"1.0.0":{"version":"1.0.0"},"1.1.0":{"version":"1.1.0"}},"dist-tags":{"latest":"1.1.0","beta":"2.0.0-b"},"stagedVersions":{"versions":{"2.0.0-b":{"version":"2.0.0-b"}}},"policyRestrictions":{"message":"no","versions":{"1.1.0":{"version":"1.1.0"}}}}'],
  ['odd manifests', '{"versions":{"1.0.0":null,"1.0.1":"text","1.0.2":[1],"1.0.3":{"bin":"x.js","name":"@s/p","version":"1.0.3"},"1.0.4":{"deprecated":"old","version":"1.0.4"}},"dist-tags":{"latest":"1.0.4"},"time":[]}'],
  ['a name that does not decode', '{"\\ud800x":1,"name":"u","versions":{"\\udc00":{},"1.0.0":{"version":"1.0.0"}},"dist-tags":{"latest":"1.0.0"}}'],
  ['no versions', '{"name":"empty","dist-tags":{},"time":{"unpublished":{"time":"2020-01-01"}}}'],
  ['an array', '[1,2,3]'],
  ['a string', '"versions"'],
  ['empty object', '{}'],
  ['versions and time without entries', '{"name":"e","versions":[ ],"time":"","dist-tags":{"latest":"1.0.0"}}'],
  ['versions neither object, array nor string', '{"name":"n","versions":5,"dist-tags":{"latest":"1.0.0"},"time":null}'],
];

test('generated documents answer as new Package does', () => {
  for (const [label, text] of generated) sameAnswers(Buffer.from(text), label);
  // Many versions, picked by ranges whose answers need the whole list.
  const rand = prng(31);
  const versions = {};
  const time = {};
  for (let i = 0; i < 400; i++) {
    const v = `${rand.int(5)}.${rand.int(20)}.${rand.int(20)}${rand() < 0.2 ? `-beta.${rand.int(3)}` : ''}`;
    versions[v] = { name: 'g', version: v, ...(rand() < 0.2 ? { deprecated: 'x' } : {}), ...(rand() < 0.2 ? { engines: { node: `>=${rand.int(30)}` } } : {}) };
    time[v] = new Date(Date.UTC(2015, 0, 1 + i)).toISOString();
  }
  sameAnswers(Buffer.from(JSON.stringify({ name: 'g', 'dist-tags': { latest: Object.keys(versions)[7] }, versions, time })), 'generated');
});

// Time entries are checked as a pick reads them: one broken where the pick
// reads it gives the error the document gives; one it does not read
// changes nothing.
test('a time entry that no longer reads as JSON fails the pick that reads it', () => {
  const text = '{"name":"t","dist-tags":{"latest":"1.0.1"},"versions":{"1.0.0":{"version":"1.0.0"},"1.0.1":{"version":"1.0.1"}},' +
    '"time":{"1.0.0":"2020-01-01T00:00:00.000Z","1.0.1":"2021-01-01T00:00:00.000Z"}}';
  const indexed = new Package(Buffer.from(text)).toIndexed();
  const broken = (version) => {
    const bytes = Buffer.from(indexed);
    bytes[bytes.indexOf(`"${version}":"20`) + version.length + 6] = 1;
    return bytes;
  };
  const latest = broken('1.0.1');
  let expected;
  try {
    new Package(latest.subarray(0, text.length));
  } catch (error) {
    expected = error;
  }
  assert.ok(expected);
  for (const make of [() => Package.fromIndexed(latest), () => Package.fromIndexed(latest, () => {})]) {
    throwsWith(assert, () => make().pickManifest('latest'), expected.code, expected.message);
  }
  assert.deepEqual(Package.fromIndexed(broken('1.0.0')).pickManifest('latest'), { version: '1.0.1' });
});

test('versions or time with elements or units that picks read have no indexed form', () => {
  const why = { code: 'InvalidArg', message: 'The indexed form cannot hold this document: its versions or time is an array or a string, whose entries are no members an index could list' };
  for (const text of ['{"name":"a","versions":[{"version":"1.0.0"}],"dist-tags":{"latest":"0"}}', '{"name":"a","versions":"1.0.0"}',
    '{"name":"a","versions":{"1.0.0":{}},"time":["2020-01-01"]}', '{"name":"a","versions":{},"time":"x"}']) {
    const pkg = new Package(Buffer.from(text));
    assert.equal(pkg.name, 'a');
    throwsWith(assert, () => pkg.toIndexed(), why.code, why.message);
  }
  // Nor is an index trusted for bytes changed to such a value since.
  const indexed = new Package(Buffer.from('{"name":"a","versions":{"1.0.0":{}},"time":{   }}')).toIndexed();
  for (const value of ['["a"]', '"abc"']) {
    const changed = Buffer.from(indexed);
    changed.write(value, changed.indexOf('{   }'), 'latin1');
    throwsWith(assert, () => Package.fromIndexed(changed).pickManifest('latest'), 'InvalidArg', /changed/);
  }
});

test('what is not an indexed form, or a newer one, is refused at once', () => {
  const indexed = new Package(Buffer.from('{"name":"a","versions":{}}')).toIndexed();
  const newer = Buffer.from(indexed);
  newer.writeUInt32LE(2, newer.length - FOOTER + 8);
  const cases = [
    ['plain JSON', Buffer.from('{"name":"a"}'), 'Not an indexed document: it does not end in an index footer'],
    ['empty', Buffer.alloc(0), 'Not an indexed document: it does not end in an index footer'],
    ['a newer format', newer, 'The indexed document has a newer format than this pkgdoc reads: index the JSON document again, or update pkgdoc'],
    ['cut by a byte', indexed.subarray(1), 'The indexed document is damaged: its footer does not describe it'],
    ['a byte before it', Buffer.concat([Buffer.from(' '), indexed]), 'The indexed document is damaged: its footer does not describe it'],
  ];
  for (const [label, bytes, message] of cases) throwsWith(assert, () => Package.fromIndexed(bytes), 'InvalidArg', message, label);
  throwsWith(assert, () => Package.fromIndexed('text'), 'InvalidArg', undefined);
});

const versionKeys = (bytes) => Object.keys(JSON.parse(bytes).versions ?? {});

// Seeded flips and truncations over document, index and footer.
test('damaged indexed bytes: an Error, or the answer of the bytes as they now are', () => {
  const rand = prng(7);
  const sources = [...fixtures().slice(0, 3).map(([, bytes]) => bytes), Buffer.from(generated[1][1]), Buffer.from(generated[3][1])];
  for (const bytes of sources) {
    const original = new Package(bytes);
    const keys = versionKeys(bytes);
    const indexed = original.toIndexed();
    const specs = ['latest', '*', '^1', original.distTags?.latest].filter(Boolean);
    const regions = [[0, bytes.length], [bytes.length, indexed.length - FOOTER], [indexed.length - FOOTER, indexed.length]];
    for (let round = 0; round < 60; round++) {
      const [lo, hi] = regions[round % 3];
      const damaged = Buffer.from(indexed);
      const at = lo + rand.int(hi - lo);
      let bytesNow = damaged;
      if (round % 5 === 4) bytesNow = damaged.subarray(0, at);
      else damaged[at] ^= 1 << rand.int(8);
      let pkg;
      try {
        pkg = Package.fromIndexed(bytesNow);
      } catch (error) {
        assert.ok(error instanceof Error && error.code === 'InvalidArg', `construction: ${error}`);
        continue;
      }
      // Only a change to the document itself gets this far, or the flag that
      // has the document checked whole at construction (answers unchanged).
      const flag = at === indexed.length - FOOTER + 20 && damaged[at] === 1;
      assert.ok((lo === 0 || flag) && round % 5 !== 4, `a damaged index or footer at ${at} was accepted`);
      const section = damaged.subarray(0, bytes.length);
      let now;
      try {
        now = new Package(section);
      } catch {
        now = null;
      }
      for (const spec of specs) {
        let picked;
        try {
          picked = pkg.pickManifest(spec);
        } catch (error) {
          assert.ok(error instanceof Error, String(error));
          continue;
        }
        // The index vouches for the version keys it does not answer with:
        // where one changed, the answer is still its own version's manifest.
        const label = `flip at ${at}, ${spec}`;
        if (now && isDeepStrictEqual(versionKeys(section), keys)) same(picked, answer(() => now.pickManifest(spec)).value, label);
        else if (now) same(picked, answer(() => now.pickManifest(picked.version)).value, `${label}: its version's manifest`);
        else same(picked, original.pickManifest(picked.version), `${label}: a manifest as it was`);
      }
      for (const [, fn] of members(parseStrict(bytes))) answer(() => fn(pkg));
    }
  }
});

test('a Package made from the indexed form is disposed like any other', { skip: typeof Symbol.dispose !== 'symbol' && 'Symbol.dispose needs Node.js 18.18' }, () => {
  const pkg = Package.fromIndexed(new Package(Buffer.from('{"name":"a","versions":{"1.0.0":{}},"dist-tags":{"latest":"1.0.0"}}')).toIndexed());
  assert.deepEqual(pkg.pickManifest('latest'), {});
  pkg[Symbol.dispose]();
  for (const fn of [() => pkg.pickManifest('latest'), () => pkg.name, () => pkg.toIndexed()])
    throwsWith(assert, fn, 'InvalidArg', 'The Package was disposed: it no longer holds its bytes');
});

test('pkgdoc index writes the indexed form; every command reads it as the JSON it holds', () => {
  const { spawnSync } = require('node:child_process');
  const zlib = require('node:zlib');
  const bin = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
  const run = (...args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'latin1' });
  const [, bytes] = fixtures()[0];
  const json = path.join(dir, 'cli.json');
  const gz = path.join(dir, 'cli.json.gz');
  const out = path.join(dir, 'cli.indexed');
  fs.writeFileSync(json, bytes);
  fs.writeFileSync(gz, zlib.gzipSync(bytes));
  const indexed = new Package(bytes).toIndexed();
  // To a new file, from JSON and from gzip; then in place.
  for (const source of [json, gz]) {
    fs.rmSync(out, { force: true });
    assert.equal(run('index', source, out).status, 0);
    assert.deepEqual(fs.readFileSync(out), indexed);
  }
  assert.equal(run('index', json).status, 0);
  assert.deepEqual(fs.readFileSync(json), indexed);
  // Every command that reads a document (serve's directories are in
  // test/serve.test.js), from the file and from standard input.
  const commands = [['meta', '--json'], ['abbreviate'], ['get', 'dist-tags'], ['keys', 'versions'], ['keys', '--json'], ['diff', '1.0.0'],
    ['set', 'dist-tags', 'next', '"9.9.9"'], ['delete', 'readme'], ['edit', '--delete', 'readme', '--set-string', 'dist-tags', 'x', '1'],
    ['pick', 'latest', '--json'], ['pick', '^99']];
  const outcome = (r) => ({ status: r.status, stdout: r.stdout, stderr: r.stderr.replaceAll(out, 'FILE').replaceAll(gz, 'FILE') });
  for (const [command, ...rest] of commands) {
    const label = `pkgdoc ${command} ${rest.join(' ')}`;
    const expected = outcome(run(command, gz, ...rest));
    assert.ok(expected.stdout.length > 0 || expected.status === 1, label);
    same(outcome(run(command, out, ...rest)), expected, label);
    const piped = spawnSync(process.execPath, [bin, command, '-', ...rest], { encoding: 'latin1', input: fs.readFileSync(out) });
    same(outcome(piped), { ...expected, stderr: expected.stderr.replaceAll('FILE', 'standard input') }, `${label}, from standard input`);
  }
  // Indexed again from the indexed form: the same bytes.
  const again = path.join(dir, 'cli.again');
  assert.equal(run('index', out, again).status, 0);
  assert.deepEqual(fs.readFileSync(again), indexed);
  // An edit keeps the form it read.
  assert.equal(run('set', '--write', out, 'dist-tags', 'next', '-s', '9.9.9').status, 0);
  const edited = Package.fromIndexed(fs.readFileSync(out));
  assert.equal(edited.distTags.next, '9.9.9');
  assert.deepEqual(edited.toIndexed(), fs.readFileSync(out));
  // A damaged index is an error, not the JSON before it.
  const damaged = Buffer.from(indexed);
  damaged[bytes.length + 3] ^= 4;
  fs.writeFileSync(out, damaged);
  const r = run('get', out, 'name');
  assert.equal(r.status, 1);
  assert.match(r.stderr, /cannot read .*: The indexed document is damaged: its index does not check/);
});

test('an opened large file is read by parts, and closed by close()', { skip: typeof Package.open !== 'function' && 'no Package.open' }, () => {
  const [, bytes] = fixtures().find(([name]) => name === 'react');
  const file = path.join(dir, 'parts.indexed');
  const indexed = new Package(bytes).toIndexed();
  fs.writeFileSync(file, indexed);
  const plain = new Package(bytes);
  const reads = [];
  const readSync = fs.readSync;
  fs.readSync = function counted(fd, buffer, offset, length, position) {
    reads.push(length);
    return readSync.call(this, fd, buffer, offset, length, position);
  };
  let pkg;
  try {
    pkg = Package.open(file);
    same(pkg.pickManifest('^17'), plain.pickManifest('^17'), 'a range');
    same(pkg.manifest('16.0.0'), plain.manifest('16.0.0'), 'a manifest');
  } finally {
    fs.readSync = readSync;
  }
  const read = reads.reduce((a, b) => a + b, 0);
  if (wasm) assert.ok(read >= bytes.length, 'WebAssembly reads the file whole');
  else assert.ok(read < bytes.length / 4, `read ${read} of ${indexed.length} bytes`);
  // A file cut after it was opened: the next read fails, nothing else.
  if (!wasm) {
    fs.truncateSync(file, 1000);
    throwsWith(assert, () => pkg.getMetaInfo(), 'InvalidArg', `The file ${file} ended before it was read whole: it changed while it was read`);
    fs.writeFileSync(file, indexed);
  }
  pkg.close();
  throwsWith(assert, () => pkg.pickManifest('^16'), 'InvalidArg', 'The Package was disposed: it no longer holds its bytes');
  pkg.close();
  // Errors of the file system are the file system's.
  assert.throws(() => Package.open(path.join(dir, 'none')), { code: 'ENOENT' });
});

test('a reader of parts that throws, does nothing, detaches the bytes or closes the Package', { skip: wasm && 'WebAssembly reads the document whole before construction' }, () => {
  // Large enough that the manifests lie in blocks the top level does not.
  const [, bytes] = fixtures().find(([name]) => name === 'lodash');
  const indexed = new Package(bytes).toIndexed();
  const expected = new Package(bytes).pickManifest('latest');
  // Only the index and footer at first; `read` decides what else comes.
  function make(read) {
    const view = new Uint8Array(new ArrayBuffer(indexed.length));
    view.set(indexed.subarray(bytes.length), bytes.length);
    const fill = (start, end) => view.set(indexed.subarray(start, end), start);
    let pkg = null;
    pkg = Package.fromIndexed(view, (start, end) => read({ start, end, view, fill, pkg: () => pkg }));
    return pkg;
  }
  // The top level is read at construction, the manifest at the pick.
  let fail = false;
  const failing = make(({ start, end, fill }) => {
    if (fail) {
      fail = false;
      throw new Error('disk gone');
    }
    fill(start, end);
  });
  fail = true;
  assert.throws(() => failing.pickManifest('latest'), /disk gone/);
  assert.deepEqual(failing.pickManifest('latest'), expected, 'a failed read is tried again');
  throwsWith(assert, () => make(() => {}), 'InvalidArg', 'The indexed document was changed: a value is not where its index says');
  let detach = false;
  const detaching = make(({ start, end, fill, view }) => {
    fill(start, end);
    if (detach) structuredClone(view.buffer, { transfer: [view.buffer] });
  });
  detach = true;
  throwsWith(assert, () => detaching.pickManifest('latest'), 'InvalidArg', /buffer was detached, transferred or resized/);
  let close = false;
  const closing = make(({ start, end, fill, pkg }) => {
    fill(start, end);
    if (close) pkg().close();
  });
  close = true;
  throwsWith(assert, () => closing.getMetaInfo(), 'InvalidArg', 'The Package was disposed: it no longer holds its bytes');
  throwsWith(assert, () => closing.name, 'InvalidArg', 'The Package was disposed: it no longer holds its bytes');
});

test('applyEdits with { indexed: true }: the indexed form of the plain result, answering as new Package over it', () => {
  const sources = [...fixtures(), ...generated.filter(([label]) => ['escaped keys', 'staged and restricted'].includes(label))
    .map(([label, text]) => [label, Buffer.from(text)])];
  for (const [label, bytes] of sources) {
    const plain = new Package(bytes);
    const list = editsOf(versionKeys(bytes));
    const edited = plain.applyEdits(list);
    const result = plain.applyEdits(list, { indexed: true });
    assert.deepEqual(result, new Package(edited).toIndexed(), `${label}: the bytes toIndexed writes`);
    const expected = new Package(edited);
    const table = members(parseStrict(edited));
    const file = path.join(dir, `${files++}.indexed`);
    fs.writeFileSync(file, result);
    const opened = [['fromIndexed', () => Package.fromIndexed(result)], ...(typeof Package.open === 'function' ? [['open', () => Package.open(file)]] : [])];
    for (const [form, make] of opened) {
      const pkg = make();
      for (const [name, fn] of table) same(answer(() => fn(pkg)), answer(() => fn(expected)), `${label}, ${form}: ${name}`);
      pkg.close();
    }
  }
});

test('applyEdits reads its indexed option as abbreviate reads time, and fails as without it', () => {
  const bytes = Buffer.from('{"name":"a","versions":{"1.0.0":{"version":"1.0.0"}},"dist-tags":{"latest":"1.0.0"}}');
  const list = [{ keyPath: ['dist-tags', 'next'], value: '"1.0.0"' }];
  const plainResult = new Package(bytes).applyEdits(list);
  const indexedResult = new Package(plainResult).toIndexed();
  for (const make of [() => new Package(bytes), () => Package.fromIndexed(new Package(bytes).toIndexed())]) {
    const pkg = make();
    for (const [options, expected] of [[undefined, plainResult], [null, plainResult], ['indexed', plainResult], [{}, plainResult],
      [{ indexed: 0 }, plainResult], [{ indexed: 1 }, indexedResult], [{ indexed: true }, indexedResult], [() => {}, plainResult]]) {
      assert.deepEqual(pkg.applyEdits(list, options), expected, inspect(options));
    }
    // Edits that fail throw the same error either way; a result the index
    // cannot hold throws what toIndexed throws for it.
    for (const failing of [[{ keyPath: ['x', 'y'], value: '1' }], [{ keyPath: ['name'], value: '{' }], [{ keyPath: [], value: '1' }], 'edits']) {
      const error = answer(() => pkg.applyEdits(failing));
      assert.ok(error.error, inspect(failing));
      same(answer(() => pkg.applyEdits(failing, { indexed: true })), error, inspect(failing));
    }
    const toArray = [{ keyPath: ['versions'], value: '[{"version":"1.0.0"}]' }];
    same(answer(() => pkg.applyEdits(toArray, { indexed: true })), answer(() => new Package(pkg.applyEdits(toArray)).toIndexed()), 'versions as an array');
    // An option whose getter disposes of the Package: the edits see that.
    const disposing = { get indexed() { pkg.close(); return true; } };
    throwsWith(assert, () => pkg.applyEdits(list, disposing), 'InvalidArg', 'The Package was disposed: it no longer holds its bytes');
  }
});

// XXH64 with seed 0, as the index's checksum, to sign an index made by hand.
function xxh64(bytes) {
  const M = (1n << 64n) - 1n;
  const [P1, P2, P3, P4, P5] = [11400714785074694791n, 14029467366897019727n, 1609587929392839161n, 9650029242287828579n, 2870177450012600261n];
  const rotl = (v, r) => ((v << r) | (v >> (64n - r))) & M;
  const round = (acc, input) => (rotl((acc + input * P2) & M, 31n) * P1) & M;
  const merge = (acc, v) => (((acc ^ round(0n, v)) * P1) & M) + P4 & M;
  let p = 0;
  const end = bytes.length;
  let h;
  if (end >= 32) {
    let v = [(P1 + P2) & M, P2, 0n, (M + 1n - P1) & M];
    for (; end - p >= 32; p += 32) v = v.map((x, i) => round(x, bytes.readBigUInt64LE(p + 8 * i)));
    h = (rotl(v[0], 1n) + rotl(v[1], 7n) + rotl(v[2], 12n) + rotl(v[3], 18n)) & M;
    for (const x of v) h = merge(h, x);
  } else h = P5;
  h = (h + BigInt(end)) & M;
  for (; end - p >= 8; p += 8) h = (rotl(h ^ round(0n, bytes.readBigUInt64LE(p)), 27n) * P1 + P4) & M;
  if (end - p >= 4) {
    h = (rotl(h ^ ((BigInt(bytes.readUInt32LE(p)) * P1) & M), 23n) * P2 + P3) & M;
    p += 4;
  }
  for (; p < end; p++) h = (rotl(h ^ ((BigInt(bytes[p]) * P5) & M), 11n) * P1) & M;
  h ^= h >> 33n;
  h = (h * P2) & M;
  h ^= h >> 29n;
  h = (h * P3) & M;
  return h ^ (h >> 32n);
}

test('an index signed as sound that gives a version two time entries: an Error or the true answer', () => {
  const bytes = Buffer.from(JSON.stringify({
    name: 'a',
    'dist-tags': { latest: '1.0.0' },
    versions: { '1.0.0': { version: '1.0.0' }, '2.0.0': { version: '2.0.0' } },
    time: { '1.0.0': '2030-01-01T00:00:00.000Z', '2.0.0': '2020-01-01T00:00:00.000Z' },
  }));
  const indexed = new Package(bytes).toIndexed();
  assert.equal(xxh64(indexed.subarray(bytes.length, indexed.length - FOOTER)), indexed.readBigUInt64LE(indexed.length - 8));
  const index = bytes.length;
  const [members, versions, times] = [8, 12, 16].map((o) => indexed.readUInt32LE(index + o));
  assert.equal(times, 2);
  const timeRecords = index + 24 + (members + versions) * 16;
  // Both time records name one version.
  const crafted = [[0, 0], [1, 1]].map(([a, b]) => {
    const copy = Buffer.from(indexed);
    copy.writeUInt32LE((0x80000000 | a) >>> 0, timeRecords + 12);
    copy.writeUInt32LE((0x80000000 | b) >>> 0, timeRecords + 16 + 12);
    copy.writeBigUInt64LE(xxh64(copy.subarray(index, copy.length - FOOTER)), copy.length - 8);
    return copy;
  });
  const truth = new Package(bytes);
  for (const copy of crafted) {
    for (const [spec, options] of [['latest', {}], ['*', { before: '2025-01-01T00:00:00.000Z' }], ['1.0.0', { before: '2040-01-01T00:00:00.000Z' }], ['*', {}]]) {
      let picked;
      try {
        picked = Package.fromIndexed(copy).pickManifest(spec, options);
      } catch (error) {
        assert.ok(error instanceof Error && error.code === 'InvalidArg', String(error));
        continue;
      }
      assert.deepEqual(picked, truth.pickManifest(spec, options), `${spec} ${JSON.stringify(options)}`);
    }
  }
});
