'use strict';

// The core's versions and ranges against the library npm uses, reached
// through pickManifest on one-version documents: a pick by range is
// satisfies() in loose mode, the engine preference is satisfies() with
// prereleases included, and the avoid mark is satisfies() with both.

const test = require('node:test');
const assert = require('node:assert/strict');
const semver = require('semver');
const { Package } = require('..');
const { prng } = require('./helpers');

const PAIRS = Number(process.env.PKGDOC_SEMVER_PAIRS) || 40000;

function generators(seed) {
  const r = prng(seed);
  const num = () => r.pick(['0', '1', '2', '3', '10', '01', '00', '99999999999999999', '9007199254740991', String(r.int(20))]);
  const ident = () =>
    r.pick(['alpha', 'beta', 'rc', '0', '1', '01', '2', 'a1', '1a', '-', 'x', 'X', 'alpha-1', '00', '9007199254740993']);
  const pre = () => {
    const ids = [ident()];
    while (r() < 0.3) ids.push(ident());
    return r.pick(['-', '-', '']) + ids.join('.');
  };
  const build = () => '+' + r.pick(['build', '001', 'a.b', 'x-y', 'sha.1']);
  const prefix = () => r.pick(['', '', '', 'v', '=', ' ', 'v=', '= ', 'V']);
  const version = () => {
    let v = prefix() + num() + '.' + num() + '.' + num();
    if (r() < 0.35) v += pre();
    if (r() < 0.15) v += build();
    if (r() < 0.05) v = r.pick(['1.2', '1', 'x', '1.2.3.4', '', ' 1.2.3 ', '1.2.3-', '1.2.3+', 'v1.2.3-beta..1']);
    return v;
  };
  const xid = () => r.pick(['x', 'X', '*', num(), num(), num()]);
  const partial = () => {
    const n = r.int(4);
    let v = r.pick(['', '', 'v', '=']) + xid();
    if (n > 0) v += '.' + xid();
    if (n > 1) v += '.' + xid();
    if (n > 1 && r() < 0.3) v += pre();
    if (r() < 0.1) v += build();
    return v;
  };
  const op = () => r.pick(['', '', '^', '~', '~>', '>', '>=', '<', '<=', '=', '> ', '>= ', '^ ', '~ ', '<=  ']);
  const comparator = () => op() + partial();
  const set = () => {
    if (r() < 0.15) return partial() + r.pick([' - ', ' -  ', '-', ' - v']) + partial();
    const parts = [comparator()];
    while (r() < 0.4) parts.push(comparator());
    return parts.join(r.pick([' ', ' ', '  ', '\t', ' \u00a0']));
  };
  const range = () => {
    if (r() < 0.05) return r.pick(['', '*', 'x', '||', ' || ', 'latest', '>=0.0.0', '>=0.0.0-0', '<0.0.0-0', '1 || <0.0.0-0', '*.1', '1.*.3', 'a*b']);
    const sets = [set()];
    while (r() < 0.25) sets.push(set());
    return sets.join(r.pick(['||', ' || ', '|| ']));
  };
  return { version, range, r };
}

// One manifest per document keeps each pick a single satisfies().
function single(version) {
  return Buffer.from(JSON.stringify({ name: 'p', versions: { [version]: { name: 'p', version } } }));
}

function outcome(fn) {
  try {
    return fn();
  } catch (error) {
    return { code: error.code, message: error.message };
  }
}

test('loose satisfies on generated pairs (a pick by range on a one-version document)', () => {
  const { version, range } = generators(24);
  let seen = 0;
  const versions = Array.from({ length: 200 }, version).filter((v) => v !== '');
  const packages = versions.map((v) => [v, new Package(single(v))]);
  for (let i = 0; seen < PAIRS; i++) {
    const spec = range();
    // A specifier that is no range is a tag; the kinds are tested elsewhere.
    if (semver.validRange(spec, true) === null || semver.valid(spec, true)) continue;
    for (const [v, pkg] of packages) {
      const expected = semver.satisfies(v, spec, { loose: true });
      const got = outcome(() => pkg.pickManifest(spec, {}));
      assert.equal(got.code === undefined, expected, `${JSON.stringify(v)} ${JSON.stringify(spec)}`);
      seen++;
    }
  }
});

test('strict satisfies with prereleases (the engine preference) and both flags (avoid)', () => {
  const { version, range } = generators(7);
  let seen = 0;
  for (let i = 0; seen < PAIRS / 4; i++) {
    const spec = range();
    const node = version();
    const doc = Buffer.from(
      JSON.stringify({
        name: 'p',
        versions: { '1.0.0': { version: '1.0.0', engines: { node: spec } }, '0.1.0': { version: '0.1.0' } },
      }),
    );
    const got = new Package(doc).pickManifest('*', { nodeVersion: node });
    const fits = node === '' || spec === '' || semver.satisfies(node, spec, { includePrerelease: true });
    assert.equal(got.version, fits ? '1.0.0' : '0.1.0', `${JSON.stringify(node)} ${JSON.stringify(spec)}`);

    const v = version();
    const key = semver.clean(v, { loose: true });
    if (key === null) continue;
    // Picked by its clean key; the mark weighs the manifest's own version.
    const doc1 = Buffer.from(JSON.stringify({ name: 'p', versions: { [key]: { version: v } } }));
    const avoided = new Package(doc1).pickManifest(key, { avoid: spec || '<0.0.0' });
    const expected = semver.satisfies(v, spec || '<0.0.0', { includePrerelease: true, loose: true });
    assert.equal(avoided._shouldAvoid === true, expected, `${JSON.stringify(v)} avoid ${JSON.stringify(spec)}`);
    seen += 2;
  }
});

test('precedence: the highest of many generated versions, and ties keep the first', () => {
  const { version, r } = generators(99);
  for (let round = 0; round < 300; round++) {
    const versions = {};
    for (let i = 0; i < 1 + r.int(30); i++) versions[version()] = {};
    const doc = { name: 'p', versions };
    for (const k of Object.keys(versions)) versions[k] = { version: k };
    const bytes = Buffer.from(JSON.stringify(doc));
    const pkg = new Package(bytes);
    for (const spec of ['*', '>=0.0.0-0', '<2', '^1.0.0-0 || >=3.0.0-0']) {
      const oracle = outcome(() => require('npm-pick-manifest')(JSON.parse(bytes), spec, {}));
      assert.deepEqual(outcome(() => pkg.pickManifest(spec, {})), oracle, `${Object.keys(versions)} ${spec}`);
    }
  }
});
