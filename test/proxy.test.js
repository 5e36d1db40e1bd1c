'use strict';

// The example proxy under the real npm client: packages made here (tarballs
// with their integrity), served from a directory on a loopback port, and
// installed in a temporary project with nothing asked of any other host.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFile, spawnSync } = require('node:child_process');
const { promisify } = require('node:util');
const pickManifest = require('npm-pick-manifest');
const { Package } = require('..');
const { createProxy } = require('../examples/proxy');

const npm = spawnSync('npm', ['--version'], { encoding: 'utf8' });
const skip = npm.status === 0 ? false : 'npm is not installed';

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
// latest tag, and `app`, whose versions depend on leaf.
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
};

function makeRegistry(dir) {
  for (const [name, spec] of Object.entries(PACKAGES)) {
    const doc = { _id: name, name, 'dist-tags': spec.tags, versions: {}, time: { created: '2023-01-01T00:00:00.000Z', modified: '2031-01-01T00:00:00.000Z' }, readme: `# ${name}` };
    fs.mkdirSync(path.join(dir, name, '-'), { recursive: true });
    for (const [version, day] of Object.entries(spec.versions)) {
      const manifest = { name, version, dependencies: spec.dependencies };
      const tgz = zlib.gzipSync(tar({ 'package.json': JSON.stringify(manifest), 'index.js': `module.exports = '${name}@${version}';\n` }));
      fs.writeFileSync(path.join(dir, name, '-', `${name}-${version}.tgz`), tgz);
      doc.versions[version] = {
        ...manifest,
        readme: 'long',
        dist: {
          tarball: `${UPSTREAM}${name}/-/${name}-${version}.tgz`,
          shasum: crypto.createHash('sha1').update(tgz).digest('hex'),
          integrity: `sha512-${crypto.createHash('sha512').update(tgz).digest('base64')}`,
        },
      };
      doc.time[version] = `${day}T00:00:00.000Z`;
    }
    fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(doc));
  }
}

test('npm installs through the example proxy the versions the pick gives', { skip }, async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-proxy-'));
  const registry = path.join(root, 'registry');
  const project = path.join(root, 'project');
  fs.mkdirSync(project);
  makeRegistry(registry);
  const requests = [];
  const server = createProxy({ source: registry, from: UPSTREAM, before: BEFORE, log: (method, url) => requests.push(url) });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    const specs = { app: '*', leaf: 'latest' };
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'project', version: '1.0.0', private: true }));
    fs.writeFileSync(path.join(root, 'npmrc'), '');
    fs.writeFileSync(path.join(root, 'globalnpmrc'), '');
    // Only this registry, a cache of its own, no proxy, no other host.
    const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(npm_|https?_proxy$|no_proxy$)/i.test(k)));
    const flags = [`--registry=${url}`, `--cache=${path.join(root, 'cache')}`, `--userconfig=${path.join(root, 'npmrc')}`,
      `--globalconfig=${path.join(root, 'globalnpmrc')}`, '--no-audit', '--no-fund', '--no-update-notifier', '--ignore-scripts',
      '--fetch-retries=0', '--loglevel=error'];
    // Not synchronous: the proxy answers from this process.
    const run = async (args) => (await promisify(execFile)('npm', [...args, ...flags], { cwd: project, env, encoding: 'utf8', timeout: 120000 })).stdout;
    assert.equal((await run(['config', 'get', 'registry'])).trim(), url);
    assert.equal((await run(['config', 'get', 'proxy'])).trim(), 'null');
    assert.equal((await run(['config', 'get', 'https-proxy'])).trim(), 'null');
    await run(['install', ...Object.entries(specs).map(([name, spec]) => `${name}@${spec}`)]);

    // The versions the pick makes on the documents with the same policy.
    const installed = (name) => JSON.parse(fs.readFileSync(path.join(project, 'node_modules', name, 'package.json'))).version;
    const docs = Object.fromEntries(Object.keys(PACKAGES).map((name) => [name, fs.readFileSync(path.join(registry, `${name}.json`))]));
    const served = (name) => JSON.parse(new Package(docs[name]).transform({ abbreviate: true, versions: { before: BEFORE } }));
    const wanted = { ...specs, leaf: `${specs.leaf}` };
    for (const [name, spec] of Object.entries(wanted)) {
      const native = new Package(docs[name]).pickManifest(spec, { before: BEFORE });
      assert.equal(installed(name), native.version, name);
      assert.equal(pickManifest(served(name), spec).version, native.version, name);
    }
    // The dependency, as app's manifest asks for it.
    assert.equal(installed('leaf'), new Package(docs.leaf).pickManifest('^1.0.0', { before: BEFORE }).version);
    assert.deepEqual([installed('app'), installed('leaf')], ['1.5.0', '1.1.0']);

    // npm checked each tarball against the integrity the proxy served.
    const lock = JSON.parse(fs.readFileSync(path.join(project, 'package-lock.json')));
    for (const name of ['app', 'leaf']) {
      const entry = lock.packages[`node_modules/${name}`];
      assert.ok(entry.resolved.startsWith(url), entry.resolved);
      const tgz = fs.readFileSync(path.join(registry, name, '-', `${name}-${entry.version}.tgz`));
      assert.equal(entry.integrity, `sha512-${crypto.createHash('sha512').update(tgz).digest('base64')}`);
    }
    // Every request came here, for these packages only.
    assert.ok(requests.length >= 4, requests.join(' '));
    for (const request of requests) assert.match(request, /^\/(app|leaf)(\/-\/(app|leaf)-[\d.]+\.tgz)?$/);
  } finally {
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('the proxy answers the install document when asked, and 404 for what it does not have', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-proxy-'));
  makeRegistry(root);
  const server = createProxy({ source: root, from: UPSTREAM, before: BEFORE });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const full = await fetch(`${base}/leaf`);
    assert.equal(full.headers.get('content-type'), 'application/json');
    const doc = await full.json();
    assert.deepEqual(Object.keys(doc.versions), ['1.0.0', '1.1.0', '2.0.0-rc.1']);
    assert.deepEqual(doc['dist-tags'], { latest: '1.1.0', next: '2.0.0-rc.1' });
    assert.equal(doc.readme, undefined);
    assert.equal(doc.versions['1.0.0'].dist.tarball, `${base}/leaf/-/leaf-1.0.0.tgz`);
    const install = await fetch(`${base}/leaf`, { headers: { accept: 'application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8' } });
    assert.equal(install.headers.get('content-type'), 'application/vnd.npm.install-v1+json');
    const corgi = await install.json();
    assert.deepEqual(Object.keys(corgi), ['name', 'modified', 'dist-tags', 'versions']);
    assert.equal(corgi.versions['1.0.0'].readme, undefined);
    for (const missing of ['/nope', '/leaf/-/leaf-9.9.9.tgz', '/..%2fetc%2fpasswd', '/%2e%2e/leaf.json']) {
      assert.equal((await fetch(`${base}${missing}`)).status, 404, missing);
    }
  } finally {
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
