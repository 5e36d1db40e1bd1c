// Every export and every Package member over every fixture document, printed
// as one JSON line, to compare the answers of two builds or hosts byte for
// byte (tools/test-win32.sh runs it under Linux and under Windows).
// Members are found by reflection, so that new ones are called too.
import * as pkgdoc from 'pkgdoc';
import { describe } from './describe.mjs';
import { readFileSync, readdirSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';

if (process.env.NODE_TEST_CONTEXT) process.exit(0);

const { Package } = pkgdoc;
const dir = new URL('../fixtures/', import.meta.url);

// Arguments for the members that take some; any other is called bare.
function argumentSets(doc) {
  const keys = Object.keys(doc.versions || {});
  const latest = doc['dist-tags'] && doc['dist-tags'].latest;
  return {
    diff: [[keys.slice(0, 3).concat(['0.0.0-gone'])], [[]], [keys]],
    getInPosition: [[['versions', latest]], [['dist-tags']], [['time', 'modified']], [['nope', 'x']]],
    getVersion: [[latest], [keys[0]], ['0.0.0-gone']],
  };
}

const results = {};
for (const name of readdirSync(dir).filter((f) => f.endsWith('.json.gz')).sort()) {
  const bytes = gunzipSync(readFileSync(new URL(name, dir)));
  const pkg = new Package(bytes);
  const out = {};
  const doc = JSON.parse(bytes);
  const sets = argumentSets(doc);
  for (const [member, d] of Object.entries(Object.getOwnPropertyDescriptors(Package.prototype)).sort()) {
    if (member === 'constructor') continue;
    if (d.get) out[member] = describe(() => pkg[member]);
    else if (typeof d.value === 'function') {
      out[member] = (sets[member] || [[]]).map((args) => describe(() => pkg[member](...args)));
    }
  }
  const latest = doc['dist-tags'] && doc['dist-tags'].latest;
  const paths = [['name'], ['dist-tags', 'latest'], ['versions', latest, 'dist'], ['versions', latest, 'nope'], ['time']];
  out.getIn = paths.map((p) => describe(() => pkgdoc.getIn(bytes, p)));
  out.hasIn = paths.map((p) => describe(() => pkgdoc.hasIn(bytes, p)));
  out.detectSetPropertyPosition = paths.map((p) => describe(() => pkgdoc.detectSetPropertyPosition(bytes, p)));
  out.detectDeletePropertyPosition = paths.map((p) => describe(() => pkgdoc.detectDeletePropertyPosition(bytes, p)));
  const edited = pkgdoc.setProperty(bytes, ['dist-tags', 'beta'], '"9.9.9"');
  out.setProperty = describe(() => [edited.length, pkgdoc.getIn(edited, ['dist-tags', 'beta'])]);
  out.deleteProperty = describe(() => pkgdoc.deleteProperty(edited, ['dist-tags', 'beta']).equals(bytes));
  // A cut document: the same error text everywhere.
  out.truncated = describe(() => new Package(bytes.subarray(0, bytes.length >> 1)));
  results[name] = out;
}
results.exports = Object.keys(pkgdoc.default);
process.stdout.write(JSON.stringify(results) + '\n');
