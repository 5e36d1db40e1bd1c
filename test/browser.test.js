'use strict';

// The browser entry in headless Chromium: a page served on loopback imports
// wasm/browser.mjs (emnapi through an import map, as a bundler would resolve
// it), instantiates the module from its URL and from bytes, and posts its
// answers back; they must be those of this process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const pkgdoc = require('..');

const root = path.join(__dirname, '..');

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim();
  }
  return null;
}

const chromium = findChromium();
const built = spawnSync('bash', [path.join(root, 'wasm', 'build.sh')], { cwd: root, encoding: 'utf8' });
const skip = !chromium
  ? 'chromium is not installed'
  : built.status === 2
    ? `no WebAssembly toolchain: ${built.stderr.trim()}`
    : false;

const emnapi = (name, file) => `/node_modules/@emnapi/${name}/dist/${file}`;
const page = `<!doctype html>
<meta charset="utf-8">
<script type="importmap">
${JSON.stringify({
  imports: {
    '@emnapi/core': emnapi('core', 'emnapi-core.mjs'),
    '@emnapi/runtime': emnapi('runtime', 'emnapi.mjs'),
    '@emnapi/wasi-threads': emnapi('wasi-threads', 'wasi-threads.mjs'),
  },
})}
</script>
<script type="module">
const results = {};
try {
  const { default: init } = await import('/wasm/browser.mjs');
  const p = await init();
  const bytes = new Uint8Array(await (await fetch('/examples/chalk.json')).arrayBuffer());
  const pkg = new p.Package(bytes);
  results.keys = Object.keys(p);
  results.backend = p.backend;
  results.name = pkg.name;
  results.getIn = p.getIn(bytes, ['dist-tags', 'latest']);
  results.diff = pkg.diff(['5.0.0', '0.0.1-none']);
  results.meta = pkg.getMetaInfo();
  results.setProperty = new TextDecoder().decode(p.setProperty(bytes, ['description'], '"in a browser"'));
  // Buffer results, read after a large Package has grown wasm memory.
  const made = [pkg.abbreviate(), pkg.transform(), pkg.applyEdits([{ keyPath: ['description'], value: '"edited"' }])];
  const big = new p.Package(new TextEncoder().encode(JSON.stringify({ name: 'big', readme: 'r'.repeat(32 << 20) })));
  results.results = made.map((bytes) => new TextDecoder().decode(bytes));
  big[Symbol.dispose]?.();
  // The indexed form works without files; opening one says why it cannot.
  results.indexed = p.Package.fromIndexed(pkg.toIndexed()).pickManifest('^5').version;
  results.editedIndexed = p.Package.fromIndexed(pkg.applyEdits([{ keyPath: ['dist-tags', 'next'], value: '"5.0.0"' }], { indexed: true })).distTags;
  try {
    p.Package.open('chalk.json');
  } catch (e) {
    results.open = { code: e.code, message: e.message };
  }
  try {
    new p.Package(new TextEncoder().encode('{"a":1} x'));
  } catch (e) {
    results.error = { code: e.code, message: e.message, plain: Object.getPrototypeOf(e) === Error.prototype };
  }
  const again = await init(await (await fetch('/wasm/pkgdoc.wasm')).arrayBuffer());
  results.fromBytes = new again.Package(bytes).name;
} catch (e) {
  results.failed = String((e && e.stack) || e);
}
await fetch('/result', { method: 'POST', body: JSON.stringify(results) });
</script>
`;

const types = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };

test('the browser entry answers in headless Chromium as in Node.js', { skip, timeout: 120_000 }, async (t) => {
  assert.equal(built.status, 0, `wasm/build.sh failed:\n${built.stderr}`);
  let deliver;
  const posted = new Promise((resolve) => (deliver = resolve));
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'POST' && url.pathname === '/result') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        res.end();
        deliver(JSON.parse(body));
      });
      return;
    }
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page);
      return;
    }
    // Only the files the page needs, from inside the package.
    const file = path.join(root, path.normalize(url.pathname));
    const allowed = ['/wasm/', '/examples/', '/node_modules/@emnapi/'].some((p) => url.pathname.startsWith(p));
    if (!allowed || !file.startsWith(root) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-chromium-'));
  const flags = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  let stderr = '';
  // Not the sanitizer runtime of test/sanitize.sh, which Chromium cannot take.
  const env = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS']) delete env[name];
  const browser = spawn(chromium, [...flags, `http://127.0.0.1:${server.address().port}/`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
    env,
  });
  browser.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => browser.once('exit', resolve));
  t.after(async () => {
    try {
      process.kill(-browser.pid, 'SIGTERM');
    } catch {}
    await exited;
    fs.rmSync(profile, { recursive: true, force: true });
  });
  let timer;
  const results = await Promise.race([
    posted,
    exited.then((code) => assert.fail(`chromium exited with ${code} before the page answered:\n${stderr}`)),
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`the page did not answer within 60 s:\n${stderr}`)), 60_000);
    }),
  ]).finally(() => clearTimeout(timer));

  assert.equal(results.failed, undefined, results.failed);
  const bytes = fs.readFileSync(path.join(root, 'examples', 'chalk.json'));
  const pkg = new pkgdoc.Package(bytes);
  let error;
  try {
    new pkgdoc.Package(Buffer.from('{"a":1} x'));
  } catch (e) {
    error = { code: e.code, message: e.message, plain: Object.getPrototypeOf(e) === Error.prototype };
  }
  assert.deepEqual(results, {
    keys: Object.keys(pkgdoc),
    backend: 'wasm',
    name: pkg.name,
    getIn: pkgdoc.getIn(bytes, ['dist-tags', 'latest']),
    diff: pkg.diff(['5.0.0', '0.0.1-none']),
    meta: pkg.getMetaInfo(),
    setProperty: pkgdoc.setProperty(bytes, ['description'], '"in a browser"').toString(),
    results: [pkg.abbreviate(), pkg.transform(), pkg.applyEdits([{ keyPath: ['description'], value: '"edited"' }])].map(String),
    error,
    indexed: pkg.pickManifest('^5').version,
    editedIndexed: { ...pkg.distTags, next: '5.0.0' },
    open: {
      code: 'InvalidArg',
      message: 'Package.open() reads a file, and this host has no files: read the bytes and use Package.fromIndexed() or new Package()',
    },
    fromBytes: pkg.name,
  });
  assert.equal(results.error.code, 'InvalidArg');
});
