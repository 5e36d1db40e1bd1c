'use strict';

// `pkgdoc serve` under the real npm client: packages made here (tarballs
// with their integrity), served from a directory on a loopback port, and
// installed in a temporary project with nothing asked of any other host.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { execFile, spawn, spawnSync } = require('node:child_process');
const { promisify } = require('node:util');
const pickManifest = require('npm-pick-manifest');
const { Package } = require('..');
const { makeRegistry, PACKAGES, BEFORE } = require('./registry');

const npm = spawnSync('npm', ['--version'], { encoding: 'utf8' });
const skip = npm.status === 0 ? false : 'npm is not installed';

// `pkgdoc serve` in a process of its own: resolves with its URL, the lines
// it prints after it, and a stop() that sends SIGTERM and resolves with the
// exit code.
async function serve(args) {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'bin', 'pkgdoc.js'), 'serve', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const url = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    exited.then(() => reject(new Error(`pkgdoc serve exited: ${stderr}`)));
  });
  const log = [];
  lines.on('line', (line) => log.push(line));
  return { url, log, stderr: () => stderr, stop: () => (child.kill('SIGTERM'), exited) };
}

test('npm installs through pkgdoc serve the versions the pick gives, and no version the policy holds back', { skip }, async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-proxy-'));
  const registry = path.join(root, 'registry');
  const project = path.join(root, 'project');
  const pinned = path.join(root, 'pinned');
  fs.mkdirSync(project);
  fs.mkdirSync(pinned);
  makeRegistry(registry);
  const server = await serve(['--port', '0', '--before', BEFORE, registry]);
  const { url } = server;
  try {
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    const specs = { app: '*', leaf: 'latest' };
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'project', version: '1.0.0', private: true }));
    fs.writeFileSync(path.join(root, 'npmrc'), '');
    fs.writeFileSync(path.join(root, 'globalnpmrc'), '');
    // Only this registry, a cache of its own, no proxy, no other host.
    const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(npm_|https?_proxy$|no_proxy$)/i.test(k)));
    const flags = [`--registry=${url}`, `--cache=${path.join(root, 'cache')}`, `--userconfig=${path.join(root, 'npmrc')}`,
      `--globalconfig=${path.join(root, 'globalnpmrc')}`, '--no-audit', '--no-fund', '--no-update-notifier', '--ignore-scripts',
      '--fetch-retries=0', '--loglevel=error'];
    const run = async (args, cwd = project) => (await promisify(execFile)('npm', [...args, ...flags], { cwd, env, encoding: 'utf8', timeout: 120000 })).stdout;
    assert.equal((await run(['config', 'get', 'registry'])).trim(), url);
    assert.equal((await run(['config', 'get', 'proxy'])).trim(), 'null');
    assert.equal((await run(['config', 'get', 'https-proxy'])).trim(), 'null');
    await run(['ping']);
    await run(['install', ...Object.entries(specs).map(([name, spec]) => `${name}@${spec}`)]);

    // The versions the pick makes on the documents with the same policy.
    const installed = (name) => JSON.parse(fs.readFileSync(path.join(project, 'node_modules', name, 'package.json'))).version;
    const docs = Object.fromEntries(Object.keys(PACKAGES).map((name) => [name, fs.readFileSync(path.join(registry, `${name}.json`))]));
    const served = (name) => JSON.parse(new Package(docs[name]).transform({ abbreviate: true, versions: { before: BEFORE } }));
    for (const [name, spec] of Object.entries(specs)) {
      const native = new Package(docs[name]).pickManifest(spec, { before: BEFORE });
      assert.equal(installed(name), native.version, name);
      assert.equal(pickManifest(served(name), spec).version, native.version, name);
    }
    // The dependency, as app's manifest asks for it.
    assert.equal(installed('leaf'), new Package(docs.leaf).pickManifest('^1.0.0', { before: BEFORE }).version);
    assert.deepEqual([installed('app'), installed('leaf')], ['1.5.0', '1.1.0']);

    // npm checked each tarball against the integrity the server served.
    const lock = JSON.parse(fs.readFileSync(path.join(project, 'package-lock.json')));
    for (const name of ['app', 'leaf']) {
      const entry = lock.packages[`node_modules/${name}`];
      assert.ok(entry.resolved.startsWith(url), entry.resolved);
      const tgz = fs.readFileSync(path.join(registry, name, '-', `${name}-${entry.version}.tgz`));
      assert.equal(entry.integrity, `sha512-${crypto.createHash('sha512').update(tgz).digest('base64')}`);
    }

    // A lockfile pinned to a version the policy holds back does not install.
    const held = fs.readFileSync(path.join(registry, 'leaf', '-', 'leaf-1.2.0.tgz'));
    fs.writeFileSync(path.join(pinned, 'package.json'), JSON.stringify({ name: 'pinned', version: '1.0.0', private: true, dependencies: { leaf: '1.2.0' } }));
    fs.writeFileSync(path.join(pinned, 'package-lock.json'), JSON.stringify({
      name: 'pinned', version: '1.0.0', lockfileVersion: 3, requires: true,
      packages: {
        '': { name: 'pinned', version: '1.0.0', dependencies: { leaf: '1.2.0' } },
        'node_modules/leaf': { version: '1.2.0', resolved: `${url}leaf/-/leaf-1.2.0.tgz`, integrity: `sha512-${crypto.createHash('sha512').update(held).digest('base64')}` },
      },
    }));
    await assert.rejects(run(['ci'], pinned), /404/);
    assert.equal(fs.existsSync(path.join(pinned, 'node_modules', 'leaf', 'package.json')), false);

    // A publish is refused, not answered as if it had happened.
    const mine = path.join(root, 'mine');
    fs.mkdirSync(mine);
    fs.writeFileSync(path.join(mine, 'package.json'), JSON.stringify({ name: 'mine', version: '1.0.0' }));
    const token = `--${url.slice('http:'.length)}:_authToken=not-a-token`;
    await assert.rejects(run(['publish', token], mine), /405/);
  } finally {
    assert.equal(await server.stop(), 0, server.stderr());
    fs.rmSync(root, { recursive: true, force: true });
  }
  // One access line per request, for these packages only.
  assert.ok(server.log.length >= 5, server.log.join('\n'));
  for (const line of server.log.filter((l) => !/^(GET|PUT) \/mine /.test(l))) {
    assert.match(line, /^GET \/(-\/ping(\?write=true)?|(app|leaf)(\/-\/(app|leaf)-[\d.]+\.tgz)?) (200|404) \d+ \d+\.\dms$/);
  }
  assert.ok(server.log.some((line) => line.startsWith('PUT /mine 405 ')), server.log.join('\n'));
  assert.ok(server.log.some((line) => line.startsWith('GET /leaf/-/leaf-1.2.0.tgz 404 ')), server.log.join('\n'));
});

test('pkgdoc serve refuses a wrong command line, logs JSON lines when asked and stops on SIGINT', async () => {
  const cli = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
  const missing = path.join(os.tmpdir(), 'pkgdoc-no-such-directory');
  for (const [args, status, pattern] of [
    [[], 2, /usage: pkgdoc serve/],
    [['--port', 'x', '.'], 2, /--port takes a whole number/],
    [['--port', '65536', '.'], 2, /--port/],
    [['--timeout', '-1', '.'], 2, /--timeout/],
    [['--timeout', '0', '.'], 2, /--timeout/],
    [['--max-age', '1e3', '.'], 2, /--max-age/],
    [['--max-size', String(2 ** 32), '.'], 2, /--max-size/],
    [['--log', 'xml', '.'], 2, /--log takes text, json or none/],
    [['--nope', '.'], 2, /unknown option --nope/],
    [['--port'], 2, /--port needs a value/],
    [['--url', 'ftp://x/', '.'], 2, /url must be an http or https URL/],
    [['--exclude', 'not a range', '.'], 2, /not a valid range/],
    [['.', 'extra'], 2, /usage/],
    [[missing], 1, /ENOENT/],
  ]) {
    const r = spawnSync(process.execPath, [cli, 'serve', ...args], { encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, pattern, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
  const help = spawnSync(process.execPath, [cli, 'help', 'serve'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  for (const option of ['--port', '--host', '--url', '--before', '--exclude', '--timeout', '--max-size', '--cache-size', '--max-age', '--log']) {
    assert.ok(help.stdout.includes(option), option);
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-serve-cli-'));
  makeRegistry(root);
  const child = spawn(process.execPath, [cli, 'serve', '--port', '0', '--log', 'json', root], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  try {
    const url = (await lines.next()).value;
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.equal((await fetch(`${url}leaf`)).status, 200);
    await fetch(`${url}%00\u00e9`);
    for (const [method, target, status] of [['GET', '/leaf', 200], ['GET', '/%00%C3%A9', 404]]) {
      const entry = JSON.parse((await lines.next()).value);
      assert.deepEqual(Object.keys(entry), ['time', 'method', 'path', 'status', 'bytes', 'ms', 'complete']);
      assert.deepEqual([entry.method, entry.path, entry.status, entry.complete], [method, target, status, true]);
      assert.ok(entry.bytes > 0 && entry.ms >= 0);
    }
  } finally {
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.kill('SIGINT');
    assert.equal(await exited, 0);
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('pkgdoc serve goes on serving when the reader of its log goes away', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-serve-pipe-'));
  makeRegistry(root);
  const cli = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
  const child = spawn(process.execPath, [cli, 'serve', '--port', '0', root], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  try {
    const url = await new Promise((resolve) => child.stdout.once('data', (chunk) => resolve(String(chunk).split('\n')[0])));
    child.stdout.destroy();
    for (let i = 0; i < 5; i++) assert.equal((await fetch(`${url}leaf`)).status, 200);
    assert.equal((await fetch(`${url}-/ping`)).status, 200);
  } finally {
    child.kill('SIGINT');
    assert.equal(await exited, 0);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
