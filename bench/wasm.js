'use strict';

// The WebAssembly build beside the native one and the JSON.parse way: the
// time per call of each, and JSON.parse's time as a multiple of the
// WebAssembly build's. Constructions are timed with the event loop turning
// between batches, as a program that handles documents one by one lets it:
// a WebAssembly Package's copy is freed once the host has collected it, and
// the host collects only after the synchronous run that made it (see
// README). The getter rows run on a 0.1 MB and a 20 MB document: a Package
// keeps its bytes in wasm memory, so the getter costs the same on both.
const fs = require('fs');
const path = require('path');
const { loadFixture, generatedDocument, measure, formatTime } = require('./harness');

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
}

exports.done = main();
