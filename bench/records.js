'use strict';

// getLatestVersion, getMetaInfo and versions on the largest fixture and on a
// generated document of a large compiler's size, against JSON.parse of the
// document plus building the same shapes in JS, and against the floor.
const { Package } = require('..');
const { loadFixture, fixtureNames, generatedDocument, compare } = require('./harness');

const [largest] = fixtureNames()
  .map((n) => [n, loadFixture(n)])
  .sort((a, b) => b[1].length - a[1].length);

// The shapes, the way a caller would build them after JSON.parse: listed
// members only, in order, null and missing members left out.
const present = (v) => v !== undefined && v !== null;
function pick(o, fields) {
  const out = {};
  for (const [key, prop, convert] of fields) {
    const v = o[key];
    if (present(v)) out[prop] = convert ? convert(v) : v;
  }
  return out;
}
const list = (convert) => (a) => a.map(convert);
const human = (h) => pick(h, [['name', 'name'], ['email', 'email'], ['url', 'url']]);
const provenance = (p) => pick(p, [['predicateType', 'predicateType']]);
const attestation = (a) => pick(a, [['url', 'url'], ['provenance', 'provenance', provenance]]);
const signature = (s) => pick(s, [['sig', 'sig'], ['keyid', 'keyid']]);
const dist = (d) =>
  pick(d, [
    ['tarball', 'tarball'], ['shasum', 'shasum'], ['integrity', 'integrity'], ['fileCount', 'fileCount'],
    ['unpackedSize', 'unpackedSize'], ['signatures', 'signatures', list(signature)], ['attestations', 'attestations', attestation],
  ]);
const strings = (a) => a.slice();
const textMap = (m) => ({ ...m });
const version = (v) =>
  pick(v, [
    ['name', 'name'], ['version', 'version'], ['maintainers', 'maintainers', list(human)], ['dist', 'dist', dist],
    ['funding', 'funding', strings], ['scripts', 'scripts', textMap], ['_npmUser', 'npmUser', human],
    ['description', 'description'], ['_hasShrinkwrap', 'hasShrinkwrap'], ['os', 'os', strings], ['cpu', 'cpu', strings],
    ['libc', 'libc', strings],
  ]);

function latestJs(bytes) {
  const doc = JSON.parse(bytes.toString());
  const v = doc.versions[doc['dist-tags'].latest];
  return v ? version(v) : null;
}

function metaJs(bytes) {
  const doc = JSON.parse(bytes.toString());
  const out = pick(doc, [
    ['name', 'name'], ['description', 'description'], ['readme', 'readme'],
    ['repository', 'repository', (r) => (typeof r === 'string' ? r : pick(r, [['type', 'type'], ['url', 'url']]))],
    ['maintainers', 'maintainers', list(human)], ['dist-tags', 'distTags', textMap],
  ]);
  const time = {};
  let unpublished = false;
  for (const [k, v] of Object.entries(doc.time || {})) {
    if (k === 'unpublished') unpublished = true;
    else if (typeof v === 'string') time[k] = v;
  }
  if (Object.keys(time).length) out.time = time;
  out.isUnpublished = unpublished;
  out.versionKeys = Object.keys(doc.versions);
  return out;
}

function versionsJs(bytes) {
  const doc = JSON.parse(bytes.toString());
  const out = {};
  for (const [k, v] of Object.entries(doc.versions)) out[k] = version(v);
  return out;
}

const assert = require('assert');
for (const [name, bytes] of [largest, ['generated', generatedDocument()]]) {
  const pkg = new Package(bytes);
  // The two ways must agree before they are timed.
  assert.deepStrictEqual(pkg.getLatestVersion(), latestJs(bytes));
  assert.deepStrictEqual(pkg.getMetaInfo(), metaJs(bytes));
  assert.deepStrictEqual(pkg.versions, versionsJs(bytes));

  const mb = (bytes.length / 1e6).toFixed(2);
  const floor = { floor: true };
  const versions = Object.keys(pkg.versions).length;
  compare(`getLatestVersion()  ${name} (${mb} MB)`, () => pkg.getLatestVersion(), () => latestJs(bytes), bytes.length);
  compare(`getMetaInfo()  ${name} (${versions} versions)`, () => pkg.getMetaInfo(), () => metaJs(bytes), bytes.length, floor);
  compare(`versions  ${name}`, () => pkg.versions, () => versionsJs(bytes), bytes.length, floor);
  compare(`JSON.parse alone vs versions  ${name}`, () => pkg.versions, () => JSON.parse(bytes.toString()));
}
