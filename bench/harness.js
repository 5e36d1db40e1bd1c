'use strict';

// A small loop-until-time harness: each case runs in batches until enough
// time has passed, and the median batch rate is reported.
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const fixtures = path.join(__dirname, '..', 'test', 'fixtures');

function loadFixture(name) {
  return zlib.gunzipSync(fs.readFileSync(path.join(fixtures, `${name}.json.gz`)));
}

function fixtureNames() {
  return fs
    .readdirSync(fixtures)
    .filter((f) => f.endsWith('.json.gz'))
    .map((f) => f.slice(0, -'.json.gz'.length));
}

const minTime = Number(process.env.BENCH_TIME_MS || 300) * 1e6;

// Nanoseconds per call, the median of a few timed batches.
function measure(fn) {
  let batch = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) fn();
    const dt = Number(process.hrtime.bigint() - t0);
    if (dt > 20e6 || batch > 1e7) break;
    batch *= 2;
  }
  const samples = [];
  let total = 0;
  while (total < minTime || samples.length < 5) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) fn();
    const dt = Number(process.hrtime.bigint() - t0);
    samples.push(dt / batch);
    total += dt;
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

function formatTime(ns) {
  if (ns < 1e3) return `${ns.toFixed(0)} ns`;
  if (ns < 1e6) return `${(ns / 1e3).toFixed(2)} µs`;
  return `${(ns / 1e6).toFixed(2)} ms`;
}

// Runs `ours` against `theirs` and prints one row with the ratio. With
// `floor`, the row also shows JSON.parse of ours's own result written as
// JSON text: the host building the same objects, which no native module
// handing them over through Node-API can beat. That ratio is ours over the
// floor, lower is better.
function compare(label, ours, theirs, bytes, { floor = false } = {}) {
  const a = measure(ours);
  const b = measure(theirs);
  const rate = bytes ? `  ${((bytes / a) * 1e3).toFixed(0)} MB/s` : '';
  let atFloor = '';
  if (floor) {
    const text = JSON.stringify(ours());
    const f = measure(() => JSON.parse(text));
    atFloor = `  floor ${formatTime(f)}, ${(a / f).toFixed(2)}x of it`;
  }
  console.log(
    `${label.padEnd(44)} ${formatTime(a).padStart(10)}  vs ${formatTime(b).padStart(10)}  ${(
      b / a
    ).toFixed(1).padStart(7)}x${rate}${atFloor}`,
  );
  return b / a;
}

// A document the size and shape of a large compiler's: thousands of nightly
// versions, each manifest with a team of maintainers, a signed dist, a dozen
// scripts and long dependency lists (the fields the records read, and the
// bulk the others add). The same every run.
function generatedDocument(count = 3490) {
  let seed = 12345;
  const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const hex = (n) => Array.from({ length: n }, () => '0123456789abcdef'[(random() * 16) | 0]).join('');
  const base64 = (n) => Buffer.from(hex(n * 2), 'hex').toString('base64');
  const people = ['ts-bot', 'alice', 'bob', 'carol', 'dave', 'erin', 'frank'].map((n) => ({ name: n, email: `${n}@example.com` }));
  const devDependencies = {};
  for (let i = 0; i < 40; i++) devDependencies[`@types/tool-${i}`] = `^${i % 7}.${i % 5}.0`;
  const scripts = {};
  for (const s of ['build', 'test', 'lint', 'clean', 'prepare', 'format', 'gulp', 'jake', 'setup-hooks', 'build:compiler', 'build:tests', 'lkg'])
    scripts[s] = `hereby ${s} --no-bundle`;
  const versions = {};
  const time = { created: '2012-10-01T15:52:08.811Z', modified: '2026-12-01T07:11:20.102Z' };
  const day = Date.parse('2016-01-01T07:00:00Z');
  for (let i = 0; i < count; i++) {
    const date = new Date(day + i * 86400e3 + ((random() * 3600e3) | 0));
    const stamp = date.toISOString().slice(0, 10).replace(/-/g, '');
    const major = 2 + Math.floor(i / 600);
    const minor = Math.floor(i / 60) % 10;
    const version = i % 50 === 49 ? `${major}.${minor}.${i % 3}` : `${major}.${minor}.0-dev.${stamp}`;
    const shasum = hex(40);
    versions[version] = {
      name: 'typescript', version, description: 'TypeScript is a language for application scale JavaScript development',
      keywords: ['TypeScript', 'Microsoft', 'compiler', 'language', 'javascript'],
      author: { name: 'Microsoft Corp.' }, license: 'Apache-2.0', homepage: 'https://www.typescriptlang.org/',
      bugs: { url: 'https://github.com/microsoft/TypeScript/issues' },
      repository: { type: 'git', url: 'git+https://github.com/microsoft/TypeScript.git' },
      main: './lib/typescript.js', typings: './lib/typescript.d.ts',
      bin: { tsc: 'bin/tsc', tsserver: 'bin/tsserver' }, engines: { node: '>=14.17' },
      scripts, devDependencies, _id: `typescript@${version}`, _nodeVersion: '20.11.0', _npmVersion: '10.2.4',
      dist: {
        integrity: `sha512-${base64(64)}`, shasum,
        tarball: `https://registry.example.com/typescript/-/typescript-${version}.tgz`,
        fileCount: 100 + (i % 90), unpackedSize: 30000000 + i * 1013,
        signatures: [{ keyid: 'SHA256:jl3bwswu80PjjokCgh0o2w5c2U4LhQAE57gj9cz1kzA', sig: `MEUCIQ${base64(33)}` }],
      },
      _npmUser: people[0], directories: {},
      maintainers: people.slice(0, 4 + (i % 3)),
      _npmOperationalInternal: { host: 's3://npm-registry-packages', tmp: `tmp/typescript_${version}_${hex(8)}` },
      _hasShrinkwrap: false,
    };
    time[version] = date.toISOString();
  }
  const latest = Object.keys(versions).filter((v) => !v.includes('-')).pop();
  return Buffer.from(JSON.stringify({
    _id: 'typescript', name: 'typescript', 'dist-tags': { latest, next: Object.keys(versions).pop() },
    versions, time, maintainers: people.slice(0, 5), description: versions[latest].description,
    repository: versions[latest].repository, readme: '# TypeScript\n\nA language for application-scale JavaScript.\n',
    readmeFilename: 'README.md', license: 'Apache-2.0',
  }));
}

// Keeps two messages in flight per worker (`send(worker)` posts one) and
// counts the replies of a window of `ms` after a warm-up of `warmup` ms:
// `reply(message, counting)` takes each reply, `counting` true inside the
// window. Resolves to the window's length in seconds, the workers ended.
async function workerWindow(workers, send, reply, { warmup, ms }) {
  let counting = false;
  let stop = false;
  let seconds = 0;
  await new Promise((resolve) => {
    let idle = 0;
    for (const worker of workers) {
      worker.on('message', (message) => {
        reply(message, counting);
        if (!stop) send(worker);
        else if (++idle === workers.length * 2) resolve();
      });
      send(worker);
      send(worker);
    }
    setTimeout(() => {
      counting = true;
      const start = process.hrtime.bigint();
      setTimeout(() => {
        counting = false;
        stop = true;
        seconds = Number(process.hrtime.bigint() - start) / 1e9;
      }, ms);
    }, warmup);
  });
  await Promise.all(workers.map((w) => w.terminate()));
  return seconds;
}

module.exports = { loadFixture, fixtureNames, generatedDocument, measure, compare, formatTime, workerWindow };
