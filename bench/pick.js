'use strict';

// pickManifest against npm-pick-manifest: from the bytes (a Package made
// and asked once, against JSON.parse and a pick), on a Package made once
// against a packument parsed once, and the resident memory of holding
// 1,000 documents as Packages against holding them parsed.
const path = require('path');
const { spawnSync } = require('child_process');
const { Package } = require('..');
const { loadFixture, generatedDocument, compare, measure, formatTime } = require('./harness');

if (process.argv[2] === 'hold') {
  // A child: hold 1,000 documents one way, then report the resident size.
  const names = ['chalk', 'lodash', 'semver', 'express'];
  const sources = names.map(loadFixture);
  const held = [];
  const before = process.memoryUsage().rss;
  for (let i = 0; i < 1000; i++) {
    const bytes = Buffer.from(sources[i % sources.length]);
    held.push(process.argv[3] === 'Package' ? new Package(bytes) : JSON.parse(bytes.toString()));
  }
  global.gc();
  process.stdout.write(`${Math.round((process.memoryUsage().rss - before) / 1e6)}\n`);
  return;
}

let npmPickManifest;
try {
  npmPickManifest = require('npm-pick-manifest');
} catch {
  console.log('npm-pick-manifest is not installed (a devDependency): skipped');
  module.exports = { done: Promise.resolve() };
  return;
}

const generated = generatedDocument();
const large = generatedDocument(5200);
const documents = [
  ['react (real, 4 MB)', loadFixture('react'), ['>=16.0.0 <19', '^99']],
  [`typescript-like (${(generated.length / 1e6).toFixed(0)} MB)`, generated, ['>=3.0.0 <9', '^99']],
  [`typescript-like (${(large.length / 1e6).toFixed(0)} MB)`, large, ['>=3.0.0 <99', '^99']],
];

const safe = (fn) => () => {
  try {
    return fn();
  } catch (error) {
    return error.code;
  }
};

const fromBytes = [];
const madeOnce = [];
for (const [label, bytes, [many, none]] of documents) {
  const doc = JSON.parse(bytes.toString());
  const pkg = new Package(bytes);
  const cases = [
    ['latest', {}],
    [many, {}],
    ['*', { before: Object.values(doc.time)[Math.floor(Object.keys(doc.time).length / 2)] }],
    [none, {}],
  ];
  console.log(`${label}: ${Object.keys(doc.versions).length} versions`);
  for (const [spec, opts] of cases) {
    const name = `${spec}${opts.before ? ' before' : ''}`;
    fromBytes.push(
      compare(
        `  from bytes: ${name}`,
        safe(() => new Package(bytes).pickManifest(spec, opts)),
        safe(() => npmPickManifest(JSON.parse(bytes.toString()), spec, opts)),
      ),
    );
    madeOnce.push(
      compare(`  made once: ${name}`, safe(() => pkg.pickManifest(spec, opts)), safe(() => npmPickManifest(doc, spec, opts))),
    );
  }
}
const low = (list) => Math.min(...list).toFixed(1);
console.log(`lowest ratio from bytes ${low(fromBytes)}x (target 30x), made once ${low(madeOnce)}x (target 5x)`);

// PKGDOC_BENCH_AGAINST=<another build's pkgdoc.node>: both builds loaded in
// this process, the same picks timed in interleaved rounds (BENCH_ROUNDS, 5
// unless set), each figure the median of its rounds.
if (process.env.PKGDOC_BENCH_AGAINST) {
  const load = (file) => {
    const m = { exports: {} };
    process.dlopen(m, path.resolve(file));
    return m.exports.Package;
  };
  const builds = [['this build', Package], ['against', load(process.env.PKGDOC_BENCH_AGAINST)]];
  const rounds = Number(process.env.BENCH_ROUNDS || 5);
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  console.log(`this build against ${process.env.PKGDOC_BENCH_AGAINST}, ${rounds} interleaved rounds`);
  for (const [label, bytes, [many]] of documents) {
    const jobs = (P, held) => [
      ['from bytes: latest', () => new P(bytes).pickManifest('latest')],
      [`from bytes: ${many}`, () => new P(bytes).pickManifest(many)],
      ['made once: latest', () => held.pickManifest('latest')],
      [`made once: ${many}`, () => held.pickManifest(many)],
    ];
    const times = builds.map(() => jobs(Package).map(() => []));
    for (let round = 0; round < rounds; round++) {
      builds.forEach(([, P], b) => {
        const held = new P(bytes);
        jobs(P, held).forEach(([, fn], j) => times[b][j].push(measure(fn)));
      });
    }
    console.log(label);
    jobs(Package).forEach(([name], j) => {
      const [ours, theirs] = times.map((build) => median(build[j]));
      console.log(`  ${name.padEnd(28)} ${formatTime(ours).padStart(10)}  vs ${formatTime(theirs).padStart(10)}  ${(theirs / ours).toFixed(2)}x`);
    });
  }
}

// Hostile shapes against ordinary ones of the same size: the first pick of
// 20,000 version keys made to collide in the low bits of FNV-1a (the hash an
// unkeyed table would take), and ranges of 2M digits or 40,000 comparators
// against half as many. Linear reading keeps the first ratio near 1x and the
// others near 0.5x.
const fnv = (h, s) => {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0;
  return h;
};
function collidingKeys(count) {
  const chars = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
  let state = fnv(2166136261, '1.0.0-');
  const choices = [];
  for (let level = 0; level < 15; level++) {
    const seen = new Map();
    for (let n = 0; n < 62 ** 3; n++) {
      const block = chars[n % 62] + chars[Math.floor(n / 62) % 62] + chars[Math.floor(n / 3844)];
      const low = fnv(state, block) & 0xffff;
      if (!seen.has(low)) {
        seen.set(low, block);
        continue;
      }
      choices.push([seen.get(low), block]);
      state = fnv(state, block);
      break;
    }
  }
  return Array.from({ length: count }, (_, n) => '1.0.0-' + choices.map((pair, level) => pair[(n >> level) & 1]).join(''));
}
const versionsDocument = (keys) =>
  Buffer.from(JSON.stringify({ name: 'p', 'dist-tags': {}, versions: Object.fromEntries(keys.map((k) => [k, { version: k }])) }));
const colliding = versionsDocument(collidingKeys(20000));
const ordinary = versionsDocument(Array.from({ length: 20000 }, (_, i) => `1.0.0-${String(i).padStart(45, '0')}`));
const firstPick = (bytes) => () => new Package(bytes).pickManifest('^2');
const engines = (node) =>
  Buffer.from(JSON.stringify({ name: 'p', 'dist-tags': {}, versions: { '1.0.0': { version: '1.0.0', engines: { node } } } }));
const [long, longer] = [engines(`>=${'1'.repeat(1e6)}`), engines(`>=${'1'.repeat(2e6)}`)];
const comparators = (n) => engines(Array.from({ length: n }, (_, i) => `>=${i}.0.0`).join(' '));
const [many, more] = [comparators(20000), comparators(40000)];
const enginePick = (bytes) => () => new Package(bytes).pickManifest('*', { nodeVersion: 'v1.0.0' });
console.log('hostile shapes (ours = the hostile one, against the ordinary one)');
compare('  first pick: 20,000 colliding keys vs ordinary', safe(firstPick(colliding)), safe(firstPick(ordinary)));
compare('  engines.node: 2M digits vs 1M', safe(enginePick(longer)), safe(enginePick(long)));
compare('  engines.node: 40,000 comparators vs 20,000', safe(enginePick(more)), safe(enginePick(many)));

const hold = (how) =>
  spawnSync(process.execPath, ['--expose-gc', __filename, 'hold', how], { encoding: 'utf8', cwd: path.join(__dirname, '..') })
    .stdout.trim();
console.log(`resident memory of 1,000 documents held: as Packages ${hold('Package')} MB, parsed ${hold('parsed')} MB`);

module.exports = { done: Promise.resolve() };
