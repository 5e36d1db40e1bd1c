'use strict';

// Peak resident memory that construction, getIn and diff add to a 50 MB
// document already in memory, each measured in a child process of its own;
// then the peak of buffers held while a loop drops Packages over copies, and
// what a loop of picked Packages keeps, disposed of or dropped.
// The bytes are read in place, so none of them grows with the document; diff
// holds its versions (names and spans, never the manifests) while it runs,
// and diff([]) returns them all.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { Package, getIn } = require('..');
const { loadFixture } = require('./harness');

// The versions of react repeated under new names, spliced as raw text.
function generate(target) {
  const react = loadFixture('react');
  const pkg = new Package(react);
  const manifests = pkg.diff([]).addedVersions.map(([v, [s, e]]) => [v, react.subarray(s, e)]);
  const at = getIn(react, ['versions']);
  const parts = [react.subarray(0, at.start), Buffer.from('{')];
  let size = react.length - (at.end - at.start);
  for (let i = 0; size < target; i++) {
    const [v, m] = manifests[i % manifests.length];
    const head = Buffer.from(`${i ? ',' : ''}${JSON.stringify(`${v}-m${i}`)}:`);
    parts.push(head, m);
    size += head.length + m.length;
  }
  parts.push(Buffer.from('}'), react.subarray(at.end));
  return Buffer.concat(parts);
}

// A batch script's loop: each document read afresh, a Package over it,
// dropped, a collection. The peak of arrayBuffers shows whether a dropped
// Package lets its buffer go in the same collection.
if (process.argv[2] === 'dropped') {
  const bytes = fs.readFileSync(process.argv[4]);
  let peak = 0;
  for (let i = 0; i < 40; i++) {
    const copy = Buffer.from(bytes);
    if (process.argv[3] === 'new Package') new Package(copy);  
    global.gc();
    peak = Math.max(peak, process.memoryUsage().arrayBuffers);
  }
  process.stdout.write(`${Math.round(peak / 1e6)}\n`);
} else if (process.argv[2] === 'picked') {
  // A synchronous loop: a Package per iteration over the same document,
  // one pick, disposed of or dropped. The resident set it adds per Package.
  const bytes = fs.readFileSync(process.argv[4]);
  const rounds = 300;
  const wanted = new Package(bytes).getMetaInfo().versionKeys[0];
  global.gc();
  const before = process.memoryUsage().rss;
  for (let i = 0; i < rounds; i++) {
    const pkg = new Package(bytes);
    pkg.pickManifest(wanted);
    if (process.argv[3] === 'disposed') pkg[Symbol.dispose]();
  }
  process.stdout.write(`${((process.memoryUsage().rss - before) / rounds / 1e3).toFixed(0)}\n`);
} else if (process.argv[2] === 'child') {
  const bytes = fs.readFileSync(process.argv[4]);
  const pkg = new Package(bytes);
  const all = pkg.diff([]).addedVersions.map(([v]) => v);
  const ops = {
    none: () => {},
    'new Package': () => new Package(bytes),
    'getIn ["name"]': () => getIn(bytes, ['name']),
    'getIn ["readme"] (after versions)': () => getIn(bytes, ['readme']),
    'diff(every version): nothing added': () => pkg.diff(all),
    'diff([]): every version added': () => pkg.diff([]),
  };
  global.gc();
  const before = process.resourceUsage().maxRSS;
  for (let i = 0; i < 20; i++) ops[process.argv[3]](pkg);
  process.stdout.write(`${process.resourceUsage().maxRSS - before}\n`);
} else {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-bench-')), 'doc.json');
  const bytes = generate(50e6);
  fs.writeFileSync(file, bytes);
  console.log(`peak RSS added to a ${(bytes.length / 1e6).toFixed(1)} MB document, 20 calls each (KB):`);
  const ops = ['none', 'new Package', 'getIn ["name"]', 'getIn ["readme"] (after versions)',
    'diff(every version): nothing added', 'diff([]): every version added'];
  for (const op of ops) {
    const r = spawnSync(process.execPath, ['--expose-gc', __filename, 'child', op, file], { encoding: 'utf8' });
    console.log(`${op.padEnd(44)} ${r.status === 0 ? r.stdout.trim().padStart(8) : `failed: ${r.stderr}`}`);
  }
  console.log('peak arrayBuffers over 40 fresh copies of it, each dropped, gc() after each (MB):');
  for (const op of ['none', 'new Package']) {
    const r = spawnSync(process.execPath, ['--expose-gc', __filename, 'dropped', op, file], { encoding: 'utf8' });
    console.log(`${op.padEnd(44)} ${r.status === 0 ? r.stdout.trim().padStart(8) : `failed: ${r.stderr}`}`);
  }
  const picked = path.join(path.dirname(file), 'picked.json');
  const ten = generate(10e6);
  fs.writeFileSync(picked, ten);
  console.log(`resident set added per Package over a loop of 300 Packages of a ${(ten.length / 1e6).toFixed(1)} MB document, each picked once (KB):`);
  for (const backend of ['native', 'wasm']) {
    for (const op of ['disposed', 'dropped']) {
      if (op === 'disposed' && typeof Symbol.dispose !== 'symbol') continue;
      const env = { ...process.env, PKGDOC_WASM: backend === 'wasm' ? '1' : '' };
      const r = spawnSync(process.execPath, ['--expose-gc', __filename, 'picked', op, picked], { encoding: 'utf8', env });
      console.log(`${`${backend}, ${op}`.padEnd(44)} ${r.status === 0 ? r.stdout.trim().padStart(8) : `failed: ${r.stderr.split('\n')[0]}`}`);
    }
  }
  fs.rmSync(path.dirname(file), { recursive: true });
}
