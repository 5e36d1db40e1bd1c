'use strict';

// Member names that are well-formed JSON but do not decode: a lone surrogate
// (which JSON.parse accepts) or \u with digits that are not hex (which
// construction passes over unexamined). Walks over a Package pass such a
// member over and go on; lookups that report the reader's reasons still
// fail on it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  Package,
  getIn,
  hasIn,
  setProperty,
  deleteProperty,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
} = require('..');
const { prng, throwsWith } = require('./helpers');

// Each bad name as written in the document, and a text of the same length
// that JSON.parse reads (non-hex digits become a lone surrogate), so that
// spans into the one are spans into the other.
const BAD = [
  ['\\ud800', '\\ud800'],
  ['\\udc00', '\\udc00'],
  ['\\uDBFF', '\\uDBFF'],
  ['\\uZZZZ', '\\ud800'],
  ['1.0.0\\u12G4', '1.0.0\\udc12'],
  ['x\\udc00\\ud800', 'x\\udc00\\ud800'],
  ['\\ud800\\u0041', '\\ud800\\u0041'],
  ['\\ud83d\\ud83d', '\\ud83d\\ud83d'],
];
const LONE = /[\ud800-\udfff]/u;
const REASON = /^Invalid (surrogate Unicode|unicode) code point/;

// JSON.parse's value with every member whose name holds a lone surrogate
// left out: what the walks should see.
function dropUnnamed(value) {
  if (Array.isArray(value)) return value.map(dropUnnamed);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) if (!LONE.test(k)) out[k] = dropUnnamed(v);
  return out;
}

// Documents are built as trees whose objects are lists of [name, value],
// a name being a string or a BAD index, and written twice: as the document
// and as the text for JSON.parse.
class Obj {
  constructor(members) {
    this.members = members;
  }
}

// Both texts come from one pass, so that they share their whitespace.
function writer(rand) {
  const ws = () => rand.pick(['', '', ' ', '\n  ']);
  const both = (x) => [x, x];
  const name = (k) => {
    if (typeof k === 'number') return BAD[k].map((t) => `"${t}"`);
    // Good names are sometimes written with every character escaped.
    if (rand() < 0.2) return both(`"${[...k].map((c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')).join('')}"`);
    return both(JSON.stringify(k));
  };
  const join = (parts, open, close) => [0, 1].map((i) => open + parts.map((p) => p[i]).join(',') + close);
  const write = (v) => {
    if (v instanceof Obj) {
      if (v.members.length === 0) return both('{}');
      const members = v.members.map(([k, x]) => {
        const [a, b, c] = [ws(), ws(), ws()];
        const n = name(k);
        const w = write(x);
        return [0, 1].map((i) => `${a}${n[i]}${b}:${c}${w[i]}`);
      });
      return join(members, '{', ws() + '}');
    }
    if (Array.isArray(v)) return join(v.map((x) => {
      const a = ws();
      return write(x).map((t) => a + t);
    }), '[', ']');
    return both(JSON.stringify(v));
  };
  return (tree) => {
    const [text, parseable] = write(tree);
    return { text, parseable };
  };
}

// A package document with bad names scattered through every level that a
// walk or a record read looks at. `where` collects the levels that got one.
function generate(rand) {
  const where = new Set();
  const badValue = () => rand.pick(['x', 1, null, new Obj([['name', 'hidden']]), ['y'], new Obj([[0, 'z']])]);
  const sprinkle = (members, level, p = 0.3) => {
    while (rand() < p) {
      members.splice(rand.int(members.length + 1), 0, [rand.int(BAD.length), badValue()]);
      where.add(level);
    }
    return new Obj(members);
  };
  const human = (i) => sprinkle([['name', `m${i}`], ['email', `m${i}@example.com`]], 'human', 0.2);
  const versions = ['1.0.0', '1.1.0', '2.0.0-rc.1', '2.0.0'].filter(() => rand() < 0.8);
  const manifest = (v) =>
    sprinkle(
      [
        ['name', 'pkg'],
        ['version', v],
        ['description', `v${v}`],
        ['dist', sprinkle([['tarball', `t/${v}.tgz`], ['shasum', 'abc']], 'manifest', 0.15)],
        ['scripts', sprinkle([['test', 'node t']], 'manifest', 0.15)],
        ['maintainers', [human(0)]],
        ['dependencies', new Obj([[0, '1'], ['a', '1']])], // never read
      ],
      'manifest',
      0.15,
    );
  const latest = rand.pick([...versions, '9.9.9']);
  const top = [
    ['name', 'pkg'],
    ['description', 'a package'],
    ['dist-tags', sprinkle([['latest', latest], ['next', '2.0.0-rc.1']], 'tags')],
    ['time', sprinkle([['created', '2020-01-01'], ...versions.map((v) => [v, '2021-01-01']), ...(rand() < 0.3 ? [['unpublished', new Obj([])]] : [])], 'time')],
    ['versions', sprinkle(versions.map((v) => [v, manifest(v)]), 'versions')],
    ['maintainers', [human(1), human(2)]],
    ['repository', rand() < 0.3 ? 'git://x' : sprinkle([['type', 'git'], ['url', 'git://y']], 'repository', 0.3)],
    ['readme', '# pkg'],
  ];
  for (let i = top.length - 1; i > 0; i--) {
    const j = rand.int(i + 1);
    [top[i], top[j]] = [top[j], top[i]];
  }
  return { tree: sprinkle(top, 'top', 0.5), where };
}

const GETTERS = ['name', 'description', 'readme', 'distTags', 'time', 'isUnpublished', 'maintainers', 'repository'];
const slice = (bytes, [s, e]) => dropUnnamed(JSON.parse(bytes.subarray(s, e).toString()));

test('walks pass over undecodable names: random documents against JSON.parse', () => {
  const rand = prng(15);
  const write = writer(rand);
  let withBad = 0;
  for (let round = 0; round < 400; round++) {
    const { tree, where } = generate(rand);
    const { text, parseable } = write(tree);
    const label = `round ${round}: ${text}`;
    const bytes = Buffer.from(text);
    const parseBytes = Buffer.from(parseable);
    assert.equal(parseBytes.length, bytes.length);
    const doc = dropUnnamed(JSON.parse(parseable));
    if (where.size) withBad++;
    // The same document without those members is the oracle for every walk.
    const p = new Package(bytes);
    const q = new Package(Buffer.from(JSON.stringify(doc)));
    for (const g of GETTERS) assert.deepEqual(p[g], q[g], `${label}: ${g}`);
    assert.deepEqual(p.getLatestVersion(), q.getLatestVersion(), `${label}: getLatestVersion`);
    // versions reads every manifest and reports a reading error.
    if (where.has('manifest') || where.has('human')) {
      let error = null;
      try {
        p.versions;
      } catch (e) {
        error = e;
      }
      if (error) assert.match(error.message, REASON, label);
      else assert.deepEqual(p.versions, q.versions, label);
    } else {
      assert.deepEqual(p.versions, q.versions, `${label}: versions`);
    }
    // diff and the positions: names as JSON.parse gives them, spans that
    // cut out the value JSON.parse gives.
    const given = ['1.1.0', '3.0.0'];
    const d = p.diff(given);
    const e = q.diff(given);
    assert.deepEqual(d.addedVersions.map(([v]) => v), e.addedVersions.map(([v]) => v), `${label}: added`);
    assert.deepEqual(d.removedVersions, e.removedVersions, `${label}: removed`);
    assert.deepEqual(d.addedVersions.map(([v]) => v).sort(), Object.keys(doc.versions).filter((v) => !given.includes(v)).sort(), label);
    for (const [v, span] of d.addedVersions) {
      assert.deepEqual(slice(parseBytes, span), doc.versions[v], `${label}: span of ${v}`);
      assert.deepEqual(p.getInPosition(['versions', v]), span, `${label}: getInPosition ${v}`);
    }
    assert.deepEqual(slice(parseBytes, p.readmePosition), doc.readme, `${label}: readmePosition`);
    // getMetaInfo reports a name that it reads as a reading error.
    if (where.size === 0) assert.deepEqual(p.getMetaInfo(), q.getMetaInfo(), label);
    else if (where.has('top') || where.has('tags') || where.has('time') || where.has('versions'))
      throwsWith(assert, () => p.getMetaInfo(), 'InvalidArg', REASON);
  }
  assert.ok(withBad > 300, `only ${withBad} documents with bad names`);
});

test('the cases of the report, and what keeps failing', () => {
  const pkg = (text) => new Package(Buffer.from(text));
  const a = pkg('{"versions":{"\\ud800":{},"2.0.0":{"version":"2.0.0"}},"dist-tags":{"latest":"2.0.0"}}');
  assert.deepEqual(a.diff([]).addedVersions.map(([v]) => v), ['2.0.0']);
  assert.deepEqual(Object.keys(a.versions), ['2.0.0']);
  assert.equal(a.getLatestVersion().version, '2.0.0');
  assert.deepEqual(pkg('{"dist-tags":{"\\udc00":"x","latest":"1.0.0"}}').distTags, { latest: '1.0.0' });
  const top = '{"\\ud800":1,"name":"a","dist-tags":{"latest":"1"},"versions":{"1":{}}}';
  const b = pkg(top);
  assert.equal(b.name, 'a');
  assert.deepEqual(b.distTags, { latest: '1' });
  assert.deepEqual(b.diff(['0']), { addedVersions: [['1', [66, 68]]], removedVersions: ['0'] });
  // A record read whose failure is dropped passes such a name over too.
  assert.deepEqual(pkg('{"repository":{"\\uZZZZ":1,"url":"u"}}').repository, { url: 'u' });
  assert.deepEqual(pkg('{"maintainers":[{"\\ud800":1,"name":"m"}]}').maintainers, [{ name: 'm' }]);

  // Lookups that report the reader's reasons fail as before.
  const bytes = Buffer.from(top);
  const surrogate = /^Invalid surrogate Unicode code point at line 1 column 9/;
  throwsWith(assert, () => b.getMetaInfo(), 'InvalidArg', surrogate);
  throwsWith(assert, () => getIn(bytes, ['name']), 'InvalidArg', surrogate);
  throwsWith(assert, () => hasIn(bytes, ['name']), 'InvalidArg', surrogate);
  throwsWith(assert, () => detectSetPropertyPosition(bytes, ['name']), 'InvalidArg', surrogate);
  throwsWith(assert, () => detectDeletePropertyPosition(bytes, ['name']), 'InvalidArg', surrogate);
  throwsWith(assert, () => setProperty(bytes, ['name'], '"b"'), 'InvalidArg', surrogate);
  throwsWith(assert, () => deleteProperty(bytes, ['name']), 'InvalidArg', surrogate);
  throwsWith(assert, () => pkg('{"versions":{"1":{"\\ud800":1}}}').versions, 'InvalidArg', /^Invalid surrogate/);
});

test('pkgdoc diff passes over undecodable names', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-names-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'doc.json');
  fs.writeFileSync(file, '{"\\uZZZZ":1,"versions":{"\\ud800":{},"1.0.0":{},"\\udc00":{},"2.0.0":{}}}');
  const r = spawnSync(process.execPath, [path.join(__dirname, '..', 'bin', 'pkgdoc.js'), 'diff', file, '-'], { input: '1.0.0\n3.0.0\n' });
  assert.equal(r.stderr.toString(), '');
  assert.equal(r.status, 0);
  assert.deepEqual(JSON.parse(r.stdout), { addedVersions: [['2.0.0', [67, 69]]], removedVersions: ['3.0.0'] });
});
