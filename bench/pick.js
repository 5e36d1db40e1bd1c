'use strict';

// pickManifest against npm-pick-manifest: from the bytes (a Package made
// and asked once, against JSON.parse and a pick), on a Package made once
// against a packument parsed once, and the resident memory of holding
// 1,000 documents as Packages against holding them parsed.
const path = require('path');
const { spawnSync } = require('child_process');
const { Package } = require('..');
const { loadFixture, generatedDocument, compare } = require('./harness');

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

const hold = (how) =>
  spawnSync(process.execPath, ['--expose-gc', __filename, 'hold', how], { encoding: 'utf8', cwd: path.join(__dirname, '..') })
    .stdout.trim();
console.log(`resident memory of 1,000 documents held: as Packages ${hold('Package')} MB, parsed ${hold('parsed')} MB`);

module.exports = { done: Promise.resolve() };
