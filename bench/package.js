'use strict';

// Package getters and diff on the largest fixture, against the JSON.parse way
// of getting the same answer; the small getters also on smaller documents, to
// show that their cost does not grow with the document.
const { Package } = require('..');
const { loadFixture, generatedDocument, compare } = require('./harness');

const react = loadFixture('react');
const doc = JSON.parse(react.toString());
const versions = Object.keys(doc.versions);
const pkg = new Package(react);
const mb = (bytes) => `${(bytes.length / 1e6).toFixed(2)} MB`;

// What a mirror does without spans: parse, then reserialise each new manifest.
function parseWay(bytes, given) {
  const parsed = JSON.parse(bytes.toString());
  const have = new Set(given);
  const added = [];
  for (const [version, manifest] of Object.entries(parsed.versions))
    if (!have.has(version)) added.push([version, JSON.stringify(manifest)]);
  const removed = [...have].filter((v) => !Object.hasOwn(parsed.versions, v));
  return { added, removed };
}

// The spans used as a mirror uses them: a view of each new manifest.
function cut(bytes, result) {
  return result.addedVersions.map(([, [start, end]]) => bytes.subarray(start, end));
}

const step = Math.floor(versions.length / 10);
const allButTen = versions.filter((_, i) => !(i % step === 0 && i / step < 10));
console.log(`react: ${mb(react)}, ${versions.length} versions; diff(all but ten) leaves ${versions.length - allButTen.length} added`);

const floor = { floor: true };
for (const [label, given] of [['[]', []], ['all but ten', allButTen]]) {
  compare(`diff(${label})`, () => pkg.diff(given), () => parseWay(react, given), react.length, given.length ? {} : floor);
  compare(`diff(${label}) + subarray of each`, () => cut(react, pkg.diff(given)), () => parseWay(react, given), react.length);
  compare(`new Package + diff(${label})`, () => new Package(react).diff(given), () => parseWay(react, given), react.length);
}

// The same on a generated document of a large compiler's size.
const generated = generatedDocument();
const generatedPkg = new Package(generated);
const generatedCount = Object.keys(generatedPkg.versions).length;
console.log(`generated: ${mb(generated)}, ${generatedCount} versions`);
compare('diff([])  generated', () => generatedPkg.diff([]), () => parseWay(generated, []), generated.length, floor);
compare('time  generated', () => generatedPkg.time, () => JSON.parse(generated.toString()).time, generated.length, floor);

compare('distTags', () => pkg.distTags, () => JSON.parse(react.toString())['dist-tags']);
compare('time', () => pkg.time, () => JSON.parse(react.toString()).time, react.length, floor);
compare('isUnpublished', () => pkg.isUnpublished, () => {
  const t = JSON.parse(react.toString()).time;
  return t != null && typeof t.unpublished === 'object';
}, react.length);
compare('readmePosition (absent: every member scanned)', () => pkg.readmePosition, () => JSON.parse(react.toString()).readme, react.length);

// Real registry documents put readme after versions and time.
const withReadme = Buffer.from(JSON.stringify({ ...doc, readme: `# react\n\n${'Some text. '.repeat(2000)}` }));
const readmePkg = new Package(withReadme);
compare(`readmePosition (last member, ${mb(withReadme)})`, () => readmePkg.readmePosition, () => JSON.parse(withReadme.toString()).readme, withReadme.length);
compare('readme (last member)', () => readmePkg.readme, () => JSON.parse(withReadme.toString()).readme, withReadme.length);
compare('getInPosition(["dist-tags","latest"])', () => pkg.getInPosition(['dist-tags', 'latest']), () => JSON.parse(react.toString())['dist-tags'].latest);

// Members near the start cost the same whatever follows them.
for (const name of ['chalk', 'express', 'react']) {
  const bytes = loadFixture(name);
  const p = new Package(bytes);
  compare(`name, ${name} (${mb(bytes)})`, () => p.name, () => JSON.parse(bytes.toString()).name);
  compare(`distTags, ${name} (${mb(bytes)})`, () => p.distTags, () => JSON.parse(bytes.toString())['dist-tags']);
}
