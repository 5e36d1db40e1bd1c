'use strict';

// The WebAssembly build beside the native one and the JSON.parse way: the
// time per call of each, and JSON.parse's time as a multiple of the
// WebAssembly build's. Constructions are timed with the event loop turning
// between batches, as a program that handles documents one by one lets it:
// a WebAssembly Package's copy is freed once the host has collected it, and
// the host collects only after the synchronous run that made it (see
// README). The getter rows run on a 0.1 MB and a 20 MB document: a Package
// keeps its bytes in wasm memory, so the getter costs the same on both.
//
// Then the rows of the WebAssembly build's goals, each beside the native
// build and the goal: construction and a getter on small real documents
// (in a synchronous loop, as a batch script makes them), construction and a
// pick against JSON.parse alone, and the peak resident memory of a loop that
// keeps a thousand Packages over 10 MB documents without disposing of any
// (in a child process of its own).
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { spawnSync } = require('child_process');
const { loadFixture, generatedDocument, measure, formatTime } = require('./harness');

// Real documents of 11 to 130 KB: two from bench/fixtures, three of the tests'.
const smallDocuments = () => [
  ...['media-typer', 'js-tokens'].map((name) => [name, zlib.gunzipSync(fs.readFileSync(path.join(__dirname, 'fixtures', `${name}.json.gz`)))]),
  ...['chalk', 'semver', 'lodash'].map((name) => [name, loadFixture(name)]),
];

// The loop of the memory row: prints its peak resident memory in MiB,
// sampled in the loop (a child's maxRSS can be its parent's, from before
// the exec).
const KEPT = `
  let peak = 0;
  const sample = () => (peak = Math.max(peak, process.memoryUsage.rss()));
  const { Package, backend } = require('.');
  if (backend !== 'wasm') throw new Error('not the WebAssembly build');
  const docs = ['a', 'b', 'c'].map((name) => Buffer.from(JSON.stringify({ name, 'dist-tags': { latest: '1.0.0' }, readme: 'r'.repeat(10 << 20), versions: { '1.0.0': { name, version: '1.0.0' } } })));
  const pkgs = [];
  for (let i = 0; i < 1000; i++) {
    const pkg = new Package(docs[i % 3]);
    if (pkg.name !== 'abc'[i % 3]) throw new Error('wrong name');
    pkgs.push(pkg);
    sample();
  }
  pkgs.forEach((pkg, i) => {
    if (pkg.name !== 'abc'[i % 3] || pkg.pickManifest('latest').name !== pkg.name) throw new Error('wrong answer');
    sample();
  });
  console.log(peak / 2 ** 20);
`;

function goals(native, wasm) {
  const pad = (text, n) => String(text).padStart(n);
  console.log(`\n${'WebAssembly goals'.padEnd(44)} ${pad('native', 10)} ${pad('wasm', 10)} ${pad('wasm/native', 11)}  goal`);
  const docs = smallDocuments();
  const ratioRow = (label, n, w, goal) => {
    const ratio = n ? w / n : NaN;
    const met = ratio <= goal ? 'met' : 'not met';
    console.log(`${label.padEnd(44)} ${pad(n ? formatTime(n) : '-', 10)} ${pad(formatTime(w), 10)} ${pad(n ? `${ratio.toFixed(1)}x` : '-', 11)}  <= ${goal}x ${n ? met : ''}`);
  };
  for (const [name, bytes] of docs) {
    const label = `new Package  ${name} ${(bytes.length / 1e3).toFixed(0)} KB`;
    ratioRow(label, native && measure(() => new native.Package(bytes)), measure(() => new wasm.Package(bytes)), 4);
  }
  for (const [name, bytes] of docs.slice(0, 2)) {
    const n = native && new native.Package(bytes);
    const w = new wasm.Package(bytes);
    ratioRow(`name getter  ${name}`, n && measure(() => n.name), measure(() => w.name), 5);
  }
  console.log(`${'new Package + pickManifest(latest)'.padEnd(44)} ${pad('native', 10)} ${pad('wasm', 10)} ${pad('JSON.parse', 11)}  goal: wasm < JSON.parse`);
  for (const [name, bytes] of docs) {
    const n = native ? formatTime(measure(() => new native.Package(bytes).pickManifest('latest'))) : '-';
    const w = measure(() => new wasm.Package(bytes).pickManifest('latest'));
    const p = measure(() => JSON.parse(bytes.toString()));
    console.log(`${`  ${name}`.padEnd(44)} ${pad(n, 10)} ${pad(formatTime(w), 10)} ${pad(formatTime(p), 11)}  ${w < p ? 'met' : 'not met'}`);
  }
  const r = spawnSync(process.execPath, ['-e', KEPT], { cwd: path.join(__dirname, '..'), env: { ...process.env, PKGDOC_WASM: '1' }, encoding: 'utf8' });
  const peak = r.status === 0 ? Number(r.stdout.trim()) : NaN;
  const outcome = r.status === 0 ? `peak resident ${peak.toFixed(0)} MiB, every Package answered` : `failed: ${r.stderr.trim().split('\n').slice(-1)[0]}`;
  console.log(`${'1,000 x new Package(10 MB) kept, not disposed'.padEnd(44)} ${outcome}  goal: under 1,536 MiB ${peak < 1536 ? 'met' : 'not met'}`);
}

const minTime = Number(process.env.BENCH_TIME_MS || 300) * 1e6;
const turn = () => new Promise((resolve) => setImmediate(resolve));

// Nanoseconds per call: each call followed by a turn of the event loop
// inside the timed span; the median call.
async function measureTurning(fn) {
  const samples = [];
  let total = 0;
  while (total < minTime || samples.length < 5) {
    const t0 = process.hrtime.bigint();
    fn();
    await turn();
    const dt = Number(process.hrtime.bigint() - t0);
    samples.push(dt);
    total += dt;
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

async function main() {
  let native = null;
  try {
    native = require('node-gyp-build')(path.join(__dirname, '..'));
  } catch {}
  const wasmLoader = require('../lib/wasm');
  if (!fs.existsSync(wasmLoader.file)) {
    console.log('no wasm/pkgdoc.wasm: run `npm run build:wasm` first');
    return;
  }
  const wasm = wasmLoader.load();
  // `--goals`: the rows of the goals alone.
  if (process.argv.includes('--goals')) return goals(native, wasm);
  const mb = (bytes) => `${(bytes.length / 1e6).toFixed(2)} MB`;
  console.log(`${'time per call'.padEnd(44)} ${'native'.padStart(10)} ${'wasm'.padStart(10)} ${'JSON.parse'.padStart(10)}  JSON.parse / wasm`);

  async function row(label, run, parseWay, timer = measure) {
    const n = native ? formatTime(await timer(() => run(native))) : '-';
    const w = await timer(() => run(wasm));
    const p = await timer(parseWay);
    console.log(`${label.padEnd(44)} ${n.padStart(10)} ${formatTime(w).padStart(10)} ${formatTime(p).padStart(10)}  ${(p / w).toFixed(1).padStart(6)}x`);
  }

  for (const [name, bytes] of [['react', loadFixture('react')], ['generated', generatedDocument()]]) {
    const label = (what) => `${what}  ${name} ${mb(bytes)}`;
    const parse = () => JSON.parse(bytes.toString());
    await row(label('new Package'), (m) => new m.Package(bytes), parse, measureTurning);
    await row(label('getIn dist-tags.latest'), (m) => m.getIn(bytes, ['dist-tags', 'latest']), () => parse()['dist-tags'].latest);
    const packages = new Map([native, wasm].filter(Boolean).map((m) => [m, new m.Package(bytes)]));
    await row(label('diff([])'), (m) => packages.get(m).diff([]), () => Object.keys(parse().versions));
    await row(label('getMetaInfo()'), (m) => packages.get(m).getMetaInfo(), parse);
  }

  const small = Buffer.from(JSON.stringify({ name: 'small', description: 'd', versions: {}, pad: 'x'.repeat(100e3) }));
  const large = generatedDocument(7000);
  for (const bytes of [small, large]) {
    const packages = new Map([native, wasm].filter(Boolean).map((m) => [m, new m.Package(bytes)]));
    await row(`name getter  ${mb(bytes)}`, (m) => packages.get(m).name, () => JSON.parse(bytes.toString()).name);
  }
  goals(native, wasm);
}

exports.done = main();
