'use strict';

// The indexed form against the JSON way: a pick from an indexed file
// (Package.open) against readFileSync + JSON.parse + npm-pick-manifest, a
// pick from the indexed form in memory against JSON.parse + a pick, what
// toIndexed() costs against construction and a copy, the index's size, the
// floor a plain-Node reader of the same file has, the memory of Packages kept
// open, and a warm resolve of a real dependency tree three ways.
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { spawnSync } = require('child_process');
const { Package } = require('..');
const { loadFixture, fixtureNames, generatedDocument, compare, measure, formatTime } = require('./harness');

const tree = path.join(__dirname, '..', '..', 'shared', 'corpus', 'tree');
const dir = process.env.PKGDOC_BENCH_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-indexed-'));

// The documents of the tree, by package name.
function treeDocuments() {
  if (!fs.existsSync(tree)) return null;
  const docs = new Map();
  for (const f of fs.readdirSync(tree).filter((n) => n.endsWith('.json.gz')).sort()) {
    docs.set(decodeURIComponent(f.slice(0, -'.json.gz'.length)), zlib.gunzipSync(fs.readFileSync(path.join(tree, f))));
  }
  return docs;
}

// Children: one measurement each, so that peak memory is the child's own.
if (process.argv[2] === 'hold') {
  // Open every document as an indexed file, pick from each, keep the Packages.
  const files = JSON.parse(process.argv[3]);
  const before = process.memoryUsage().rss;
  let bytes = 0;
  const kept = [];
  for (const file of files) {
    bytes += fs.statSync(file).size;
    const pkg = Package.open(file);
    try {
      pkg.pickManifest('latest');
    } catch {
      // A document without a latest tag still counts as kept.
    }
    kept.push(pkg);
  }
  global.gc();
  process.stdout.write(JSON.stringify({ grown: process.memoryUsage().rss - before, bytes, kept: kept.length }));
  return;
}
if (process.argv[2] === 'resolve') {
  const how = process.argv[3];
  const names = JSON.parse(fs.readFileSync(path.join(dir, 'tree.json'), 'utf8'));
  const pick = require('npm-pick-manifest');
  const file = (name, ext) => path.join(dir, 'tree', `${encodeURIComponent(name)}${ext}`);
  // What each way gives for (name, specifier): the picked manifest's version and dependencies.
  const ways = {
    indexed: () => {
      const open = new Map();
      return (name, spec) => {
        if (!open.has(name)) open.set(name, Package.open(file(name, '.indexed')));
        return open.get(name).pickManifest(spec);
      };
    },
    bytes: () => {
      const made = new Map();
      return (name, spec) => {
        if (!made.has(name)) made.set(name, new Package(fs.readFileSync(file(name, '.json'))));
        return made.get(name).pickManifest(spec);
      };
    },
    // The floor: each answer made from its JSON text by JSON.parse, as every
    // way makes it at least, and the resolve's own loop; no document read.
    floor: () => {
      if (!texts) {
        texts = new Map();
        const bytes = ways.bytes();
        for (const key of resolveWith(bytes).keys()) {
          const at = key.lastIndexOf('@');
          try {
            texts.set(key, JSON.stringify(bytes(key.slice(0, at), key.slice(at + 1))));
          } catch {
            // An error is answered as such below.
          }
        }
      }
      return (name, spec) => {
        const text = texts.get(`${name}@${spec}`);
        if (text === undefined) throw Object.assign(new Error('none'), { code: 'ETARGET' });
        return JSON.parse(text);
      };
    },
    json: () => {
      const parsed = new Map();
      return (name, spec) => {
        if (!parsed.has(name)) parsed.set(name, JSON.parse(fs.readFileSync(file(name, '.json'), 'utf8')));
        return pick(parsed.get(name), spec);
      };
    },
  };
  let texts = null;
  // Every document's latest, then every dependency found in the tree, once per (name, specifier).
  function resolve() {
    return resolveWith(ways[how]());
  }
  function resolveWith(picker) {
    const seen = new Map();
    const queue = names.map((name) => [name, 'latest']);
    while (queue.length) {
      const [name, spec] = queue.pop();
      const key = `${name}@${spec}`;
      if (seen.has(key)) continue;
      let manifest;
      try {
        manifest = picker(name, spec);
      } catch (error) {
        seen.set(key, error.code);
        continue;
      }
      seen.set(key, manifest.version);
      for (const [dep, range] of Object.entries(manifest.dependencies || {})) if (names.includes(dep)) queue.push([dep, range]);
    }
    return seen;
  }
  // First with the resident size sampled at every pick, from a fresh
  // process (its peak growth); then warm (the code compiled), then timed.
  // Each resolve opens or reads every document anew, as an install does.
  const base = process.memoryUsage().rss;
  let peak = base;
  const plain = ways[how];
  ways[how] = () => {
    const inner = plain();
    return (name, spec) => {
      const m = inner(name, spec);
      peak = Math.max(peak, process.memoryUsage().rss);
      return m;
    };
  };
  resolve();
  ways[how] = plain;
  resolve();
  // The best of five: the machine is shared.
  let ns = Infinity;
  let picks;
  for (let run = 0; run < 5; run++) {
    const t0 = process.hrtime.bigint();
    picks = resolve();
    ns = Math.min(ns, Number(process.hrtime.bigint() - t0));
  }
  process.stdout.write(JSON.stringify({ ns, peak: peak - base, picks: [...picks].sort() }));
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

// What a reader in plain Node does at best with the same file: open it,
// read the footer, the index (the 40 bytes a version) and one
// manifest, JSON.parse that, close.
function plainFloor(file, indexBytes, manifestBytes) {
  const footer = Buffer.alloc(32);
  const index = Buffer.alloc(indexBytes);
  const manifest = Buffer.alloc(manifestBytes);
  return () => {
    const fd = fs.openSync(file, 'r');
    const { size } = fs.fstatSync(fd);
    fs.readSync(fd, footer, 0, 32, size - 32);
    fs.readSync(fd, index, 0, indexBytes, size - 32 - indexBytes);
    fs.readSync(fd, manifest, 0, manifestBytes, 0);
    fs.closeSync(fd);
    return JSON.parse(`{"x":${JSON.stringify(manifest.toString('latin1'))}}`);
  };
}

const generated = generatedDocument();
const large = generatedDocument(5200);
const documents = [
  ['react (real, 4 MB)', loadFixture('react'), '^18'],
  [`typescript-like (${(generated.length / 1e6).toFixed(0)} MB)`, generated, '^5'],
  [`next-like (${(large.length / 1e6).toFixed(0)} MB)`, large, '^9'],
];

const targets = { open: [], openRange: [], from: [], fromRange: [], toIndexed: [], size: [] };
const largeFiles = [];
fs.mkdirSync(dir, { recursive: true });
for (const [label, bytes, range] of documents) {
  const pkg = new Package(bytes);
  const indexed = pkg.toIndexed();
  const file = path.join(dir, `${label.split(' ')[0]}.indexed`);
  const json = path.join(dir, `${label.split(' ')[0]}.json`);
  fs.writeFileSync(file, indexed);
  fs.writeFileSync(json, bytes);
  largeFiles.push(file);
  const versions = pkg.diff([]).addedVersions.length;
  const extra = indexed.length - bytes.length;
  targets.size.push((extra / bytes.length) * 100);
  console.log(`${label}: ${versions} versions, index ${(extra / 1e3).toFixed(0)} kB (${((extra / bytes.length) * 100).toFixed(2)}% of the document)`);
  for (const [spec, list, fromList] of [['latest', targets.open, targets.from], [range, targets.openRange, targets.fromRange]]) {
    list.push(
      compare(
        `  open + pick ${spec} + close`,
        () => {
          const p = Package.open(file);
          const m = p.pickManifest(spec);
          p.close();
          return m;
        },
        () => npmPickManifest(JSON.parse(fs.readFileSync(json, 'utf8')), spec),
      ),
    );
    fromList.push(
      compare(`  fromIndexed + pick ${spec}`, () => Package.fromIndexed(indexed).pickManifest(spec), () => npmPickManifest(JSON.parse(bytes.toString()), spec)),
    );
  }
  const latest = pkg.distTags.latest;
  const manifestBytes = Buffer.byteLength(JSON.stringify(pkg.manifest(latest)));
  const floor = measure(plainFloor(file, 40 * versions, manifestBytes));
  console.log(`  floor in plain Node (open, footer, ${versions} x 40 bytes, one manifest, JSON.parse, close): ${formatTime(floor)}`);
  const copy = Buffer.alloc(bytes.length);
  const made = measure(() => {
    new Package(bytes);
    bytes.copy(copy);
  });
  // toIndexed returns a new Buffer, whose pages are new too: the same copy
  // into a new Buffer each time, beside the one into a buffer used again.
  const fresh = measure(() => {
    new Package(bytes);
    bytes.copy(Buffer.allocUnsafeSlow(bytes.length));
  });
  const write = measure(() => new Package(bytes).toIndexed());
  targets.toIndexed.push(write / made);
  console.log(
    `  new Package + toIndexed ${formatTime(write)} vs new Package + one copy ${formatTime(made)}: ${(write / made).toFixed(2)}x ` +
      `(into a new Buffer each time ${formatTime(fresh)}: ${(write / fresh).toFixed(2)}x)`,
  );
  const open = measure(() => Package.fromIndexed(indexed));
  console.log(`  fromIndexed alone ${formatTime(open)} (the pick index made from the index: ${versions} keys and their time entries)`);
}
const low = (list) => Math.min(...list).toFixed(0);
const high = (list) => Math.max(...list).toFixed(2);
console.log(
  `lowest: open ${low(targets.open)}x (target 1000x), open range ${low(targets.openRange)}x (300x), ` +
    `fromIndexed ${low(targets.from)}x (500x), range ${low(targets.fromRange)}x (200x); ` +
    `highest: toIndexed ${high(targets.toIndexed)}x (1.5x), index ${high(targets.size)}% (5%)`,
);

// Memory of Packages kept open: the fixtures and, when present, the tree.
const docs = treeDocuments();
const corpus = [...fixtureNames().map((n) => [n, loadFixture(n)]), ...(docs ? docs : [])];
fs.mkdirSync(path.join(dir, 'tree'), { recursive: true });
const files = [];
for (const [name, bytes] of corpus) {
  const file = path.join(dir, 'tree', `${encodeURIComponent(name)}.indexed`);
  fs.writeFileSync(file, new Package(bytes).toIndexed());
  fs.writeFileSync(path.join(dir, 'tree', `${encodeURIComponent(name)}.json`), bytes);
  files.push(file);
}
const child = (...args) =>
  JSON.parse(spawnSync(process.execPath, ['--expose-gc', __filename, ...args], { encoding: 'utf8', env: { ...process.env, PKGDOC_BENCH_DIR: dir } }).stdout);
const held = child('hold', JSON.stringify(files));
console.log(
  `${held.kept} documents opened and picked from, kept: resident memory grew ${(held.grown / 1e6).toFixed(1)} MB for ` +
    `${(held.bytes / 1e6).toFixed(1)} MB of files (${((held.grown / held.bytes) * 100).toFixed(0)}%, target 10%)`,
);

// The large documents alone, each opened ten times: what a Package read by parts keeps.
const large10 = child('hold', JSON.stringify(largeFiles.flatMap((f) => Array(10).fill(f))));
console.log(
  `the three large documents opened ten times each, kept: resident memory grew ${(large10.grown / 1e6).toFixed(1)} MB for ` +
    `${(large10.bytes / 1e6).toFixed(1)} MB of files (${((large10.grown / large10.bytes) * 100).toFixed(1)}%)`,
);

if (!docs) {
  console.log('warm resolve: ../shared/corpus/tree is not here: skipped');
} else {
  fs.writeFileSync(path.join(dir, 'tree.json'), JSON.stringify([...docs.keys()]));
  const runs = Object.fromEntries(['indexed', 'bytes', 'json', 'floor'].map((how) => [how, child('resolve', how)]));
  const same = JSON.stringify(runs.indexed.picks) === JSON.stringify(runs.bytes.picks) && JSON.stringify(runs.bytes.picks) === JSON.stringify(runs.json.picks);
  console.log(`warm resolve of ${docs.size} documents, ${runs.json.picks.length} picks, equal three ways: ${same}`);
  for (const how of ['indexed', 'bytes', 'json', 'floor']) {
    const r = runs[how];
    console.log(`  ${how.padEnd(8)} ${formatTime(r.ns).padStart(10)}  resident memory grew ${(r.peak / 1e6).toFixed(0)} MB at its peak  ${(runs.json.ns / r.ns).toFixed(1)}x the JSON way`);
  }
  console.log(`  indexed against bytes: ${(runs.bytes.ns / runs.indexed.ns).toFixed(1)}x (target 5x); against JSON: ${(runs.json.ns / runs.indexed.ns).toFixed(1)}x (target 20x)`);
}
if (!process.env.PKGDOC_BENCH_DIR) fs.rmSync(dir, { recursive: true, force: true });

module.exports = { done: Promise.resolve() };
