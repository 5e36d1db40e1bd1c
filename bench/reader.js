'use strict';

// Construction and getIn against JSON.parse, on every fixture and on a
// generated 20 MB document.
const { Package, getIn } = require('..');
const { loadFixture, fixtureNames, compare } = require('./harness');

const docs = fixtureNames().map((name) => [name, loadFixture(name)]);

// A large document made of a real one: the versions of react repeated under
// new names, so that getIn(["name"]) can be measured at 20 MB.
function inflate(bytes, target) {
  const doc = JSON.parse(bytes.toString());
  const versions = {};
  const manifests = Object.entries(doc.versions).map(([v, m]) => [v, m, JSON.stringify(m).length]);
  for (let i = 0, size = bytes.length - JSON.stringify(doc.versions).length; size < target; i++) {
    const [v, m, length] = manifests[i % manifests.length];
    versions[`${v}-x${i}`] = m;
    size += length + JSON.stringify(`${v}-x${i}`).length + 2;
  }
  return Buffer.from(JSON.stringify({ ...doc, versions }));
}

for (const [name, bytes] of docs) {
  const mb = (bytes.length / 1e6).toFixed(2);
  compare(`new Package  ${name} (${mb} MB)`, () => new Package(bytes), () => JSON.parse(bytes.toString()), bytes.length);
}

const small = docs.find(([n]) => n === 'chalk')[1];
const react = docs.find(([n]) => n === 'react')[1];
const big = inflate(react, 20e6);
const lastKey = (bytes) => Object.keys(JSON.parse(bytes.toString())).pop();
for (const [name, bytes] of [['chalk', small], ['react', react], ['20 MB', big]]) {
  const mb = (bytes.length / 1e6).toFixed(2);
  compare(`getIn ["name"]  ${name} (${mb} MB)`, () => getIn(bytes, ['name']), () => JSON.parse(bytes.toString()).name);
  const key = lastKey(bytes);
  compare(`getIn [last: ${JSON.stringify(key)}]  ${name}`, () => getIn(bytes, [key]), () => JSON.parse(bytes.toString())[key]);
}
