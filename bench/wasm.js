'use strict';

// The WebAssembly build beside the native one and the JSON.parse way: the
// time per call of each, and JSON.parse's time as a multiple of the
// WebAssembly build's. The getter rows run on a 0.1 MB and a 20 MB document:
// a Package keeps its bytes in wasm memory, so a getter costs the same on
// both.
const fs = require('fs');
const { loadFixture, generatedDocument, measure, formatTime } = require('./harness');

let native = null;
try {
  native = require('node-gyp-build')(require('path').join(__dirname, '..'));
} catch {}
const wasmLoader = require('../lib/wasm');
if (!fs.existsSync(wasmLoader.file)) {
  console.log('no wasm/pkgdoc.wasm: run `npm run build:wasm` first');
  return;
}
const wasm = wasmLoader.load();

const mb = (bytes) => `${(bytes.length / 1e6).toFixed(2)} MB`;
console.log(`${'time per call'.padEnd(40)} ${'native'.padStart(10)} ${'wasm'.padStart(10)} ${'JSON.parse'.padStart(10)}  JSON.parse / wasm`);

function row(label, run, parseWay) {
  const n = native ? formatTime(measure(() => run(native))) : '-';
  const w = measure(() => run(wasm));
  const p = measure(parseWay);
  console.log(`${label.padEnd(40)} ${n.padStart(10)} ${formatTime(w).padStart(10)} ${formatTime(p).padStart(10)}  ${(p / w).toFixed(1).padStart(6)}x`);
}

const documents = [
  ['react', loadFixture('react')],
  ['generated', generatedDocument()],
];
for (const [name, bytes] of documents) {
  const label = (what) => `${what}  ${name} ${mb(bytes)}`;
  const parse = () => JSON.parse(bytes.toString());
  row(label('new Package'), (m) => new m.Package(bytes), parse);
  row(label('getIn dist-tags.latest'), (m) => m.getIn(bytes, ['dist-tags', 'latest']), () => parse()['dist-tags'].latest);
  const packages = new Map([native, wasm].filter(Boolean).map((m) => [m, new m.Package(bytes)]));
  row(label('diff([])'), (m) => packages.get(m).diff([]), () => Object.keys(parse().versions));
  row(label('getMetaInfo()'), (m) => packages.get(m).getMetaInfo(), parse);
}

// The getter's cost by document size: the same on both.
const tiny = Buffer.from(JSON.stringify({ name: 'small', description: 'd', versions: {}, pad: 'x'.repeat(100e3) }));
const huge = generatedDocument(7000);
for (const [name, bytes] of [['0.1 MB', tiny], ['20 MB', huge]]) {
  const packages = new Map([native, wasm].filter(Boolean).map((m) => [m, new m.Package(bytes)]));
  row(`name getter  ${name} (${mb(bytes)})`, (m) => packages.get(m).name, () => JSON.parse(bytes.toString()).name);
}
