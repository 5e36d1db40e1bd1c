'use strict';

// Set and delete positions, and the splicing helpers, against the JSON.parse
// way: parse, change, stringify.
const { detectSetPropertyPosition, detectDeletePropertyPosition, setProperty, deleteProperty } = require('..');
const { loadFixture, compare } = require('./harness');

const react = loadFixture('react');
const doc = JSON.parse(react.toString());
const latest = doc['dist-tags'].latest;
const lastVersion = Object.keys(doc.versions).pop();
const roundTrip = (change) => () => {
  const o = JSON.parse(react.toString());
  change(o);
  return JSON.stringify(o);
};

const mb = (react.length / 1e6).toFixed(2);
console.log(`react (${mb} MB)`);
compare('detectSet ["dist-tags","latest"]', () => detectSetPropertyPosition(react, ['dist-tags', 'latest']), roundTrip((o) => { o['dist-tags'].latest = '0.0.0'; }));
compare('detectSet ["dist-tags","next2"] (Add)', () => detectSetPropertyPosition(react, ['dist-tags', 'next2']), roundTrip((o) => { o['dist-tags'].next2 = '0.0.0'; }));
compare('detectDelete ["versions", last]', () => detectDeletePropertyPosition(react, ['versions', lastVersion]), roundTrip((o) => { delete o.versions[lastVersion]; }));
compare('setProperty ["dist-tags","latest"]', () => setProperty(react, ['dist-tags', 'latest'], JSON.stringify(latest)), roundTrip((o) => { o['dist-tags'].latest = latest; }), react.length);
compare('deleteProperty ["versions", last]', () => deleteProperty(react, ['versions', lastVersion]), roundTrip((o) => { delete o.versions[lastVersion]; }), react.length);
