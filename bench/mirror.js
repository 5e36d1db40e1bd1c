'use strict';

// A mirror's hot paths beside the JSON.parse way: the abbreviated document,
// a version publish in one copy, and many documents across worker threads.
// Prints the three targets at the end.
const os = require('os');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const { Package, applyEdits, setProperty } = require('..');
const { loadFixture, generatedDocument, measure, compare, formatTime, workerWindow } = require('./harness');

// What each document gets in a worker, and on one thread for comparison.
function serve(bytes, given) {
  const pkg = new Package(bytes);
  const { addedVersions } = pkg.diff(given);
  const latest = pkg.getLatestVersion();
  const abbreviated = pkg.abbreviate();
  return { abbreviated, added: addedVersions.length, latest: latest !== null };
}

// The members that build the largest results, as a mirror rebuilding its
// index of a large document would call them.
function index(bytes) {
  const pkg = new Package(bytes);
  const versions = pkg.versions;
  const { addedVersions } = pkg.diff([]);
  const meta = pkg.getMetaInfo();
  return Object.keys(versions).length + addedVersions.length + (meta === null ? 0 : 1);
}

if (!isMainThread) {
  // Each document comes in by transfer and goes back the same way, with its
  // abbreviated form: nothing is copied between the threads.
  const { given, mode } = workerData;
  parentPort.on('message', ({ id, kind, bytes }) => {
    if (mode === 'index') {
      index(bytes);
      parentPort.postMessage({ id, kind, bytes }, [bytes.buffer]);
      return;
    }
    const { abbreviated } = serve(bytes, given[kind]);
    parentPort.postMessage({ id, kind, bytes, abbreviated }, [bytes.buffer, abbreviated.buffer]);
  });
  return;
}

const { abbreviation } = require('../test/helpers');
const mb = (bytes) => `${(bytes.length / 1e6).toFixed(1)} MB`;
const react = loadFixture('react');
// About 3.2 KB a version.
const ten = generatedDocument(3160);
const fifty = generatedDocument(15800);
const targets = [];
// `node bench/mirror.js abbreviate` (or edits, throughput, index) runs one section.
const only = process.argv[2];
const sections = ['abbreviate', 'edits', 'throughput', 'index'];
const runs = (section) => only === undefined || only === section || !sections.includes(only);

if (runs('abbreviate')) console.log('abbreviate() vs JSON.parse + projection + JSON.stringify');
for (const [name, bytes] of runs('abbreviate') ? [['react', react], ['generated', ten], ['generated', fifty]] : []) {
  const pkg = new Package(bytes);
  const ratio = compare(`${name} ${mb(bytes)}`, () => pkg.abbreviate(), () => JSON.stringify(abbreviation(JSON.parse(bytes.toString()))), bytes.length);
  targets.push([`abbreviate() on ${name} ${mb(bytes)}: ${ratio.toFixed(1)}x the JSON.parse way`, ratio >= 20, '>= 20x']);
}

if (runs('edits')) {
  console.log(`\napplyEdits: a version publish on the generated ${mb(fifty)} document`);
  const doc = JSON.parse(ten.toString());
  const latest = doc['dist-tags'].latest;
  const manifest = JSON.stringify({ ...doc.versions[latest], version: '99.0.0' });
  const now = JSON.stringify(new Date(0).toISOString());
  const publish = [
    { keyPath: ['versions', '99.0.0'], value: manifest },
    { keyPath: ['dist-tags', 'latest'], value: '"99.0.0"' },
    { keyPath: ['time', '99.0.0'], value: now },
    { keyPath: ['time', 'modified'], value: now },
  ];
  const four = () => publish.reduce((text, { keyPath, value }) => setProperty(text, keyPath, value), fifty);
  if (!applyEdits(fifty, publish).equals(four())) throw new Error('applyEdits differs from four setProperty calls');
  // On a Package the bytes were checked at construction; applyEdits checks them first.
  const pkg = new Package(fifty);
  if (!pkg.applyEdits(publish).equals(four())) throw new Error('pkg.applyEdits differs from four setProperty calls');
  const held = measure(() => pkg.applyEdits(publish));
  const edits = measure(() => applyEdits(fifty, publish));
  const copy = measure(() => Buffer.concat([fifty.subarray(0, 1), fifty.subarray(1)]));
  const sets = measure(four);
  console.log(`pkg.applyEdits ${formatTime(held)}, applyEdits ${formatTime(edits)}, one Buffer.concat copy ${formatTime(copy)}, four setProperty calls ${formatTime(sets)}`);
  targets.push([`pkg.applyEdits publish: ${(held / copy).toFixed(2)}x one copy`, held / copy <= 1.5, '<= 1.5x']);
  targets.push([`applyEdits publish: ${(edits / copy).toFixed(2)}x one copy`, edits / copy <= 1.5, '<= 1.5x']);
  targets.push([`applyEdits publish: ${(sets / edits).toFixed(1)}x faster than four setProperty`, sets / edits >= 3, '>= 3x']);
}

// Documents of every size, each with the version list that a mirror holding
// all but ten of its versions would pass to diff.
function documents() {
  const list = [['react', react], ['generated', ten]];
  for (const name of ['chalk', 'express', 'lodash', 'semver']) list.push([name, loadFixture(name)]);
  return list.map(([name, bytes]) => {
    const versions = Object.keys(JSON.parse(bytes.toString()).versions);
    const step = Math.max(1, Math.floor(versions.length / 10));
    const given = versions.filter((_, i) => !(i % step === 0 && i / step < 10));
    return { name, bytes, given };
  });
}

// Runs `threads` workers for `ms` after a warm-up; documents go round-robin
// over the kinds, two in flight per worker.
async function throughput(docs, threads, ms, mode = 'serve') {
  const given = docs.map((d) => d.given);
  const free = docs.map(() => []);
  const copy = (kind) => {
    const source = docs[kind].bytes;
    const bytes = new Uint8Array(new ArrayBuffer(source.length));
    bytes.set(source);
    return bytes;
  };
  const workers = Array.from({ length: threads }, () => new Worker(__filename, { workerData: { given, mode } }));
  let next = 0;
  let count = 0;
  let volume = 0;
  const send = (worker) => {
    const kind = next++ % docs.length;
    const bytes = free[kind].pop() ?? copy(kind);
    worker.postMessage({ id: next, kind, bytes }, [bytes.buffer]);
  };
  const reply = ({ kind, bytes }, counting) => {
    free[kind].push(bytes);
    if (counting) {
      count++;
      volume += bytes.length;
    }
  };
  const seconds = await workerWindow(workers, send, reply, { warmup: 300, ms });
  return { docs: count / seconds, bytes: volume / seconds };
}

// bench/index.js waits for this before the next file.
module.exports.done = (async () => {
  if (runs('throughput')) await serving();
  if (runs('index')) await indexing();
  printTargets();
})();

async function serving() {
  const docs = documents();
  const total = docs.reduce((n, d) => n + d.bytes.length, 0);
  const one = docs.reduce((ns, d) => ns + measure(() => serve(d.bytes, d.given)), 0);
  console.log(`\nthroughput: ${docs.length} documents (${docs.map((d) => d.name).join(', ')}; ${(total / 1e6).toFixed(1)} MB),`);
  console.log('each: new Package, diff(all but ten), getLatestVersion(), abbreviate(); by transfer to workers');
  console.log(`on the main thread alone: ${((docs.length / one) * 1e9).toFixed(0)} docs/s, ${(total / one).toFixed(2)} GB/s`);
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const counts = [...new Set([1, 2, 4, 8, cores])].sort((a, b) => a - b);
  const ms = Number(process.env.BENCH_THROUGHPUT_MS || 2000);
  console.log('| Workers | docs/s | GB/s | vs 1 worker |\n|---:|---:|---:|---:|');
  const rates = {};
  for (const n of counts) {
    const r = await throughput(docs, n, ms);
    rates[n] = r.docs;
    console.log(`| ${n} | ${r.docs.toFixed(0)} | ${(r.bytes / 1e9).toFixed(2)} | ${(r.docs / rates[1]).toFixed(1)}x |`);
  }
  if (rates[8] !== undefined) {
    const ratio = rates[8] / rates[1];
    targets.push([`throughput at 8 workers: ${ratio.toFixed(1)}x one worker (${cores} cores)`, ratio >= 6, '>= 6x']);
  }
}

// The large results on one large document: versions, diff([]) and
// getMetaInfo() per document, every worker busy.
async function indexing() {
  const bytes = generatedDocument();
  const docs = [{ name: 'generated', bytes, given: [] }];
  const one = measure(() => index(bytes));
  console.log(`\nindex: versions, diff([]) and getMetaInfo() on the generated ${mb(bytes)} document, by transfer to workers`);
  console.log(`on the main thread alone: ${(1e9 / one).toFixed(1)} docs/s`);
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const counts = [...new Set([1, 4, 8, cores])].sort((a, b) => a - b);
  const ms = Number(process.env.BENCH_THROUGHPUT_MS || 2000);
  console.log('| Workers | docs/s | vs 1 worker |\n|---:|---:|---:|');
  const rates = {};
  for (const n of counts) {
    const r = await throughput(docs, n, ms, 'index');
    rates[n] = r.docs;
    console.log(`| ${n} | ${r.docs.toFixed(1)} | ${(r.docs / rates[1]).toFixed(1)}x |`);
  }
}

function printTargets() {
  console.log('\ntargets:');
  for (const [text, met, goal] of targets) console.log(`  ${met ? 'met ' : 'MISS'}  ${text} (target ${goal})`);
}
