'use strict';

// A registry directory made here: packages with real tarballs and their
// integrity, documents (<name>.json) whose tarball URLs name an upstream
// that does not exist, for the server's tests.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// A tar archive of `files` ({ name: text }), each under package/.
function tar(files) {
  const blocks = [];
  for (const [name, text] of Object.entries(files)) {
    const body = Buffer.from(text);
    const header = Buffer.alloc(512);
    header.write(`package/${name}`, 0);
    header.write('0000644\0', 100);
    header.write('0000000\0', 108);
    header.write('0000000\0', 116);
    header.write(`${body.length.toString(8).padStart(11, '0')}\0`, 124);
    header.write('00000000000\0', 136);
    header.write('        ', 148);
    header.write('0', 156);
    header.write('ustar\0', 257);
    header.write('00', 263);
    let sum = 0;
    for (const byte of header) sum += byte;
    header.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148);
    blocks.push(header, body, Buffer.alloc((512 - (body.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}

const UPSTREAM = 'https://registry.invalid/';
const BEFORE = '2025-01-01T00:00:00.000Z';

// Two packages: `leaf` with a version too new for the policy behind its
// latest tag, and `app`, whose versions depend on leaf; and a scoped one.
const PACKAGES = {
  leaf: {
    versions: { '1.0.0': '2023-01-01', '1.1.0': '2024-01-01', '1.2.0': '2030-01-01', '2.0.0-rc.1': '2024-06-01' },
    tags: { latest: '1.2.0', next: '2.0.0-rc.1' },
    dependencies: {},
  },
  app: {
    versions: { '1.0.0': '2023-02-01', '1.5.0': '2024-02-01', '2.0.0': '2031-01-01' },
    tags: { latest: '2.0.0', stable: '1.5.0' },
    dependencies: { leaf: '^1.0.0' },
  },
  '@scope/tool': {
    versions: { '0.1.0': '2023-03-01' },
    tags: { latest: '0.1.0' },
    dependencies: {},
  },
};

// The documents of PACKAGES under `dir`, their tarballs under
// <name>/-/, all with URLs below `upstream`.
function makeRegistry(dir, upstream = UPSTREAM) {
  const docs = {};
  for (const [name, spec] of Object.entries(PACKAGES)) {
    const base = name.split('/').pop();
    const doc = { _id: name, name, 'dist-tags': spec.tags, versions: {}, time: { created: '2023-01-01T00:00:00.000Z', modified: '2031-01-01T00:00:00.000Z' }, readme: `# ${name}` };
    fs.mkdirSync(path.join(dir, name, '-'), { recursive: true });
    for (const [version, day] of Object.entries(spec.versions)) {
      const manifest = { name, version, dependencies: spec.dependencies };
      const tgz = zlib.gzipSync(tar({ 'package.json': JSON.stringify(manifest), 'index.js': `module.exports = '${name}@${version}';\n` }));
      fs.writeFileSync(path.join(dir, name, '-', `${base}-${version}.tgz`), tgz);
      doc.versions[version] = {
        ...manifest,
        readme: 'long',
        dist: {
          tarball: `${upstream}${name}/-/${base}-${version}.tgz`,
          shasum: crypto.createHash('sha1').update(tgz).digest('hex'),
          integrity: `sha512-${crypto.createHash('sha512').update(tgz).digest('base64')}`,
        },
      };
      doc.time[version] = `${day}T00:00:00.000Z`;
    }
    fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(doc));
    docs[name] = doc;
  }
  return docs;
}

module.exports = { tar, makeRegistry, PACKAGES, UPSTREAM, BEFORE };
