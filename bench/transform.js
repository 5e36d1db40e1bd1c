'use strict';

// What a proxy does to each document it serves, beside the JSON.parse way:
// transform() with abbreviation, tarball rewrite and a before policy, then
// a bare per-request server on each way under 20 concurrent requests for the
// large document (bench/serve.js measures pkgdoc serve, which keeps what it
// serves).
const http = require('http');
const { spawn } = require('child_process');
const { monitorEventLoopDelay } = require('perf_hooks');
const semver = require('semver');
const { Package } = require('..');
const { generatedDocument, compare } = require('./harness');
const { abbreviation } = require('../test/helpers');

const FROM = 'https://registry.example.com/';
const TO = 'http://127.0.0.1:4873/';
const BEFORE = '2021-01-01T00:00:00.000Z';
const options = { abbreviate: true, tarballs: { from: FROM, to: TO }, versions: { before: BEFORE } };

// The same projection on JSON.parse: abbreviate, drop the late versions,
// repair the tags, move the tarballs, stringify.
function parseWay(bytes, { abbreviate, tarballs, versions: policy = {}, omit = [] }) {
  const doc = JSON.parse(bytes.toString());
  const out = abbreviate ? abbreviation(doc) : doc;
  const limit = policy.before ? +new Date(policy.before) : Infinity;
  const removed = new Set();
  for (const [version] of Object.entries(out.versions)) {
    const time = doc.time && doc.time[version];
    if (time && !(Date.parse(time) <= limit)) removed.add(version);
  }
  for (const version of removed) delete out.versions[version];
  const tags = { ...out['dist-tags'] };
  for (const [tag, version] of Object.entries(tags)) {
    if (!removed.has(version)) continue;
    if (tag !== 'latest') delete tags[tag];
    else tags.latest = semver.maxSatisfying(Object.keys(out.versions), '*') || semver.maxSatisfying(Object.keys(out.versions), '*', { includePrerelease: true });
  }
  out['dist-tags'] = tags;
  for (const manifest of Object.values(out.versions)) {
    if (tarballs && manifest.dist && manifest.dist.tarball.startsWith(tarballs.from)) {
      manifest.dist.tarball = tarballs.to + manifest.dist.tarball.slice(tarballs.from.length);
    }
  }
  for (const name of omit) delete out[name];
  return Buffer.from(JSON.stringify(out));
}

const mb = (bytes) => `${(bytes.length / 1e6).toFixed(1)} MB`;
const typescript = generatedDocument(3490);
const next = generatedDocument(15800);
const targets = [];

console.log('transform({ abbreviate, tarballs, versions: { before } }) vs JSON.parse + projection + JSON.stringify');
for (const [name, bytes] of [['typescript-sized (generated)', typescript], ['next-sized (generated)', next]]) {
  const pkg = new Package(bytes);
  const a = JSON.parse(pkg.transform(options));
  const b = JSON.parse(parseWay(bytes, options));
  if (JSON.stringify(a) !== JSON.stringify(b)) throw new Error(`${name}: transform() differs from the JSON.parse way`);
  const ratio = compare(`${name} ${mb(bytes)}`, () => pkg.transform(options), () => parseWay(bytes, options), bytes.length);
  targets.push([`transform() on ${name} ${mb(bytes)}: ${ratio.toFixed(1)}x the JSON.parse way`, ratio >= 20, '>= 20x']);
}

// 20 clients at once, each asking for the install document `rounds` times,
// from another process so that the server's event loop is its own.
const CLIENT = `
const http = require('http');
const [port, clients, rounds] = process.argv.slice(1).map(Number);
const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
const get = () => new Promise((resolve, reject) => {
  const start = process.hrtime.bigint();
  http.get({ port, host: '127.0.0.1', path: '/typescript', agent, headers: { accept: 'application/vnd.npm.install-v1+json' } }, (res) => {
    res.on('data', () => {}).on('end', () => resolve(Number(process.hrtime.bigint() - start) / 1e6)).on('error', reject);
  }).on('error', reject);
});
(async () => {
  const times = [];
  for (let r = 0; r < rounds; r++) times.push(...await Promise.all(Array.from({ length: clients }, get)));
  process.stdout.write(JSON.stringify(times));
  agent.destroy();
})();
`;

// Every request made again from the document: no store.
async function proxyRun(bytes, change) {
  const server = http.createServer((req, res) => {
    const body = change(bytes, { ...options, tarballs: { from: FROM, to: `http://127.0.0.1:${server.address().port}/` } });
    res.writeHead(200, { 'content-type': 'application/vnd.npm.install-v1+json' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const delay = monitorEventLoopDelay({ resolution: 10 });
  delay.enable();
  const child = spawn(process.execPath, ['-e', CLIENT, String(server.address().port), '20', '3'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await new Promise((resolve) => child.on('close', resolve));
  delay.disable();
  server.close();
  const times = JSON.parse(out).sort((x, y) => x - y);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50: at(0.5), p99: at(0.99), delayP99: delay.percentile(99) / 1e6, delayMax: delay.max / 1e6 };
}

const done = (async () => {
  console.log(`\na per-request server, 20 concurrent install-document requests (3 rounds) for the typescript-sized ${mb(typescript)} document`);
  console.log(`${''.padEnd(22)} ${'p50'.padStart(10)} ${'p99'.padStart(10)} ${'loop delay p99'.padStart(15)} ${'max'.padStart(10)}`);
  const rows = [['transform()', (bytes, opts) => new Package(bytes).transform(opts)], ['JSON.parse way', parseWay]];
  const results = [];
  for (const [label, change] of rows) {
    const r = await proxyRun(typescript, change);
    results.push(r);
    const ms = (n) => `${n.toFixed(1)} ms`.padStart(10);
    console.log(`${label.padEnd(22)} ${ms(r.p50)} ${ms(r.p99)} ${ms(r.delayP99).padStart(15)} ${ms(r.delayMax)}`);
  }
  targets.push([`proxy p99: ${(results[1].p99 / results[0].p99).toFixed(1)}x lower with transform()`, results[0].p99 < results[1].p99, 'lower']);
  console.log('\ntargets');
  for (const [text, met, goal] of targets) console.log(`  ${met ? 'met    ' : 'MISSED '} ${text} (${goal})`);
})();

module.exports = { done };
