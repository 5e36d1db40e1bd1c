'use strict';

// pkgdoc serve beside verdaccio, both serving the same documents from local
// storage on loopback: 20 clients at once in another process ask for the
// install document (gzip accepted), one round right after the server starts
// (cold) and then several more (warm); p50 and p99 of the time to the last
// byte. Run directly (node bench/serve.js), it installs verdaccio from npm
// into a temporary folder first (VERDACCIO_DIR names an existing install
// instead); under npm run bench it measures pkgdoc serve alone. Then, on
// Linux, the server's memory in front of a hostile upstream (alone with
// PKGDOC_BENCH_SERVE=memory).
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn, spawnSync } = require('child_process');
const readline = require('readline');
const { generatedDocument } = require('./harness');

// The last release that runs on Node.js 20.
const VERDACCIO = '6.8.0';
const CLIENTS = 20;
const INSTALL = 'application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8, */*';
const withVerdaccio = require.main === module || process.env.PKGDOC_BENCH_VERDACCIO === '1';
const warmRounds = Number(process.env.PKGDOC_BENCH_ROUNDS || 10);

// The client: `rounds` rounds of CLIENTS requests at once, each time to the
// end of the body, as JSON arrays of milliseconds per round.
const CLIENT = `
const http = require('http');
const [port, name, clients, rounds, accept, encoding] = process.argv.slice(1);
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(clients) });
const get = () => new Promise((resolve, reject) => {
  const start = process.hrtime.bigint();
  http.get({ port: Number(port), host: '127.0.0.1', path: '/' + name, agent, headers: { accept, 'accept-encoding': encoding } }, (res) => {
    let bytes = 0;
    res.on('data', (d) => (bytes += d.length)).on('end', () => {
      if (res.statusCode !== 200) reject(new Error(name + ': ' + res.statusCode));
      resolve([Number(process.hrtime.bigint() - start) / 1e6, bytes]);
    }).on('error', reject);
  }).on('error', reject);
});
(async () => {
  const out = [];
  for (let r = 0; r < Number(rounds); r++) out.push(await Promise.all(Array.from({ length: Number(clients) }, get)));
  process.stdout.write(JSON.stringify(out));
  agent.destroy();
})().catch((e) => { console.error(e.message); process.exit(1); });
`;

function client(port, name, rounds, encoding = 'gzip') {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', CLIENT, String(port), name, String(CLIENTS), String(rounds), INSTALL, encoding], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`client exited ${code}`))));
  });
}

const percentile = (times, q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
function summary(rounds) {
  const times = rounds.flat().map(([ms]) => ms).sort((a, b) => a - b);
  return { p50: percentile(times, 0.5), p99: percentile(times, 0.99), bytes: rounds[0][0][1], n: times.length };
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once GET /-/ping answers 200; fails when `child` exits first.
async function ready(port, child) {
  let exited = false;
  child.once('exit', () => (exited = true));
  for (let i = 0; i < 600 && !exited; i++) {
    const ok = await new Promise((resolve) => {
      http.get({ port, host: '127.0.0.1', path: '/-/ping' }, (res) => resolve(res.resume() && res.statusCode === 200)).on('error', () => resolve(false));
    });
    if (ok) return;
    await wait(100);
  }
  throw new Error(`nothing answers on port ${port}`);
}

function freePort() {
  return new Promise((resolve) => {
    const server = http.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startPkgdoc(dir, encoding) {
  const args = [path.join(__dirname, '..', 'bin', 'pkgdoc.js'), 'serve', '--port', '0', '--log', 'none', dir];
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  return { port: Number(new URL(url).port), pid: child.pid, stop: () => child.kill('SIGTERM'), encoding };
}

// verdaccio with local storage only: no uplink (its default config has one
// to a public registry), no proxying of any package, no audit middleware
// (which forwards upstream), no web UI.
async function startVerdaccio(home, storage) {
  const port = await freePort();
  const config = path.join(home, 'config.yaml');
  fs.writeFileSync(
    config,
    [
      `storage: ${JSON.stringify(storage)}`,
      'uplinks: {}',
      'packages:',
      "  '**':",
      '    access: $all',
      '    publish: $authenticated',
      'web:',
      '  enable: false',
      'middlewares:',
      '  audit:',
      '    enabled: false',
      'log:',
      '  type: stdout',
      '  format: json',
      '  level: error',
      '',
    ].join('\n'),
  );
  const bin = path.join(home, 'node_modules', 'verdaccio', 'bin', 'verdaccio');
  const child = spawn(process.execPath, [bin, '--config', config, '--listen', `127.0.0.1:${port}`], { cwd: home, stdio: ['ignore', 'ignore', 'inherit'] });
  await ready(port, child);
  return { port, stop: () => child.kill('SIGTERM') };
}

function installVerdaccio() {
  if (process.env.VERDACCIO_DIR) return { home: process.env.VERDACCIO_DIR, remove: () => {} };
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-verdaccio-'));
  console.log(`installing verdaccio ${VERDACCIO} into a temporary folder`);
  const r = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', '--prefix', home, `verdaccio@${VERDACCIO}`], { stdio: 'inherit' });
  if (r.status !== 0) throw new Error('npm install verdaccio failed');
  return { home, remove: () => fs.rmSync(home, { recursive: true, force: true }) };
}

// One client process for both, so that the warm rounds run on open
// connections in a client past its own warm-up.
async function measure(label, server, name) {
  const rounds = await client(server.port, name, 1 + (server.rounds ?? warmRounds), server.encoding);
  const cold = summary(rounds.slice(0, 1));
  const warm = summary(rounds.slice(1));
  const ms = (n) => `${n.toFixed(1)} ms`.padStart(10);
  console.log(`${label.padEnd(44)} ${ms(cold.p50)} ${ms(cold.p99)} ${ms(warm.p50)} ${ms(warm.p99)} ${`${(warm.bytes / 1e6).toFixed(2)} MB`.padStart(9)}`);
  return { cold, warm };
}

// The resident memory of process `pid` (Linux): now and at its peak, in MB.
function resident(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]);
  return { now: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

// pkgdoc serve in front of an upstream (in this process) that sends a
// document larger than the store (the full document with gzip asked for),
// then a gzip bomb: the status each gets and the server's memory after.
async function memory() {
  const readme = Buffer.alloc(400e6, 'x');
  const large = Buffer.concat([Buffer.from('{"name":"large","versions":{},"readme":"'), readme, Buffer.from('"}')]);
  const bomb = require('zlib').gzipSync(Buffer.alloc(2 ** 30 + 2 ** 20, 0x20), { level: 9 });
  const upstream = http.createServer((req, res) => {
    if (req.url === '/large') res.writeHead(200, { 'content-length': large.length }).end(large);
    else res.writeHead(200, { 'content-encoding': 'gzip' }).end(bomb);
  });
  await new Promise((resolve) => upstream.listen(0, '127.0.0.1', resolve));
  const server = await startPkgdoc(`http://127.0.0.1:${upstream.address().port}/`);
  const get = (name) => new Promise((resolve, reject) => {
    http.get({ port: server.port, host: '127.0.0.1', path: `/${name}`, headers: { 'accept-encoding': 'gzip' } }, (res) => res.resume().on('end', () => resolve(res.statusCode))).on('error', reject);
  });
  console.log(`\npkgdoc serve in front of an upstream, memory (default --max-size and --cache-size)`);
  console.log(`  at start: ${resident(server.pid).now.toFixed(0)} MB resident`);
  for (const [name, what] of [['large', `a ${(large.length / 1e6).toFixed(0)} MB document`], ['bomb', `a gzip bomb, ${(bomb.length / 1e6).toFixed(1)} MB unpacking to 1 GiB and 1 MiB`]]) {
    const started = Date.now();
    const status = await get(name);
    const ms = Date.now() - started;
    await wait(1000);
    const soon = resident(server.pid);
    await wait(15000);
    const later = resident(server.pid);
    console.log(`  ${what}: ${status} in ${ms} ms; resident 1 s later ${soon.now.toFixed(0)} MB, 16 s later (idle) ${later.now.toFixed(0)} MB; peak so far ${later.peak.toFixed(0)} MB`);
  }
  server.stop();
  upstream.close();
}

const done = (async () => {
  if (process.env.PKGDOC_BENCH_SERVE === 'memory') return memory();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-bench-serve-'));
  const docs = { typescript: generatedDocument(3490), next: generatedDocument(15800) };
  const directory = path.join(work, 'registry');
  const storage = path.join(work, 'storage');
  fs.mkdirSync(directory);
  for (const [name, bytes] of Object.entries(docs)) {
    // The generator names every document typescript; each gets its own name.
    const text = bytes.toString().replaceAll('"typescript', `"${name}`).replaceAll('/typescript/-/typescript-', `/${name}/-/${name}-`);
    fs.writeFileSync(path.join(directory, `${name}.json`), text);
    fs.mkdirSync(path.join(storage, name), { recursive: true });
    fs.writeFileSync(path.join(storage, name, 'package.json'), text);
  }
  const installed = withVerdaccio ? installVerdaccio() : null;
  const results = {};
  try {
    console.log(`${CLIENTS} concurrent requests for the install document; cold: the first round after start, warm: ${warmRounds} more rounds`);
    console.log(`${''.padEnd(44)} ${'cold p50'.padStart(10)} ${'cold p99'.padStart(10)} ${'warm p50'.padStart(10)} ${'warm p99'.padStart(10)} ${'body'.padStart(9)}`);
    for (const name of Object.keys(docs)) {
      const size = `${(docs[name].length / 1e6).toFixed(1)} MB`;
      for (const encoding of ['gzip', 'identity']) {
        const server = await startPkgdoc(directory, encoding);
        results[`pkgdoc ${name} ${encoding}`] = await measure(`pkgdoc serve, ${name} ${size}, ${encoding}`, server, name);
        server.stop();
      }
      if (installed) {
        const server = await startVerdaccio(installed.home, storage);
        server.encoding = 'gzip';
        server.rounds = Number(process.env.PKGDOC_BENCH_VERDACCIO_ROUNDS || 2);
        results[`verdaccio ${name} gzip`] = await measure(`verdaccio, ${name} ${size}, gzip`, server, name);
        server.stop();
      }
    }
  } finally {
    installed?.remove();
    fs.rmSync(work, { recursive: true, force: true });
  }
  const ts = results['pkgdoc typescript gzip'].warm.p99;
  console.log('\ntargets');
  console.log(`  ${ts <= 20 ? 'met    ' : 'MISSED '} warm p99 ${ts.toFixed(1)} ms for the typescript-sized install document with gzip (<= 20 ms)`);
  if (results['verdaccio typescript gzip']) {
    for (const name of Object.keys(docs)) {
      const ratio = results[`verdaccio ${name} gzip`].warm.p99 / results[`pkgdoc ${name} gzip`].warm.p99;
      console.log(`  ${ratio >= 10 ? 'met    ' : 'MISSED '} warm p99 ${ratio.toFixed(1)}x below verdaccio's, ${name} (>= 10x)`);
    }
  }
  if (process.platform === 'linux') await memory();
})();

module.exports = { done };
