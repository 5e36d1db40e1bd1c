'use strict';

// Writes seed texts for the fuzz targets into the directory given: pieces of
// the test fixtures (manifests, maintainers, repositories, tags and times as
// their raw bytes) and small package documents made from them, compact and
// pretty-printed. node fuzz/seeds.js DIR
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const out = process.argv[2];
if (!out) {
  console.error('usage: node fuzz/seeds.js DIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const fixtures = path.join(__dirname, '..', 'test', 'fixtures');
const limit = 4000;
let n = 0;
const write = (text) => {
  const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text);
  if (bytes.length === 0 || bytes.length > limit) return;
  fs.writeFileSync(path.join(out, `fixture-${n++}.json`), bytes);
};

for (const file of fs.readdirSync(fixtures).filter((f) => f.endsWith('.json.gz')).sort()) {
  const doc = JSON.parse(zlib.gunzipSync(fs.readFileSync(path.join(fixtures, file))));
  const versions = Object.keys(doc.versions || {});
  const picked = [versions[0], versions[Math.floor(versions.length / 2)], versions[versions.length - 1]];
  for (const v of picked) if (v) write(JSON.stringify(doc.versions[v]));
  for (const key of ['maintainers', 'repository', 'dist-tags']) if (key in doc) write(JSON.stringify(doc[key]));
  const time = Object.fromEntries(Object.entries(doc.time || {}).slice(0, 4));
  const small = {
    name: doc.name,
    description: doc.description,
    'dist-tags': { latest: picked[2], next: picked[1] },
    maintainers: doc.maintainers,
    repository: doc.repository,
    time,
    versions: Object.fromEntries(picked.slice(1).filter(Boolean).map((v) => [v, doc.versions[v]])),
    readme: String(doc.readme || '').slice(0, 200),
  };
  // Manifests shortened so that the documents fit the length limit.
  for (const v of Object.keys(small.versions)) {
    const { name, version, dist, scripts, _npmUser, maintainers } = small.versions[v];
    small.versions[v] = { name, version, dist, scripts, _npmUser, maintainers: (maintainers || []).slice(0, 2) };
  }
  write(JSON.stringify(small));
  write(JSON.stringify(small, null, 2));
  write(JSON.stringify(Object.values(small)));
}
