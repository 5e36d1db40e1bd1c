'use strict';

// A publish on a cached indexed document, written back indexed: in one call
// (applyEdits with { indexed: true }) against the two calls it replaces
// (applyEdits, then new Package(result).toIndexed()), beside applyEdits
// alone and one copy of the document. On a compiler-sized generated
// document (11 MB) and one of 38 MB.
const { Package } = require('..');
const { generatedDocument, measure, formatTime } = require('./harness');

for (const count of [3490, 12000]) {
  const bytes = generatedDocument(count);
  const doc = JSON.parse(bytes);
  const last = Object.keys(doc.versions).at(-1);
  const publish = [
    { keyPath: ['versions', '99.0.0'], value: JSON.stringify({ ...doc.versions[last], version: '99.0.0' }) },
    { keyPath: ['dist-tags', 'latest'], value: '"99.0.0"' },
    { keyPath: ['time', '99.0.0'], value: '"2026-12-26T00:00:00.000Z"' },
    { keyPath: ['time', 'modified'], value: '"2026-12-26T00:00:00.000Z"' },
  ];
  const pkg = Package.fromIndexed(new Package(bytes).toIndexed());
  const one = pkg.applyEdits(publish, { indexed: true });
  if (!one.equals(new Package(pkg.applyEdits(publish)).toIndexed())) throw new Error('the two ways differ');
  console.log(`${(bytes.length / 1e6).toFixed(1)} MB, ${count} versions`);
  const rows = [
    ['applyEdits(publish, { indexed: true })', () => pkg.applyEdits(publish, { indexed: true })],
    ['new Package(applyEdits(publish)).toIndexed()', () => new Package(pkg.applyEdits(publish)).toIndexed()],
    ['applyEdits(publish), plain', () => pkg.applyEdits(publish)],
    ['Buffer.from(bytes)', () => Buffer.from(bytes)],
  ];
  for (const [label, fn] of rows) console.log(`  ${label.padEnd(48)} ${formatTime(measure(fn)).padStart(10)}`);
}
