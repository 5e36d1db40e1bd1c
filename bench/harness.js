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

// Runs `ours` against `theirs` and prints one row with the ratio.
function compare(label, ours, theirs, bytes) {
  const a = measure(ours);
  const b = measure(theirs);
  const rate = bytes ? `  ${((bytes / a) * 1e3).toFixed(0)} MB/s` : '';
  console.log(
    `${label.padEnd(44)} ${formatTime(a).padStart(10)}  vs ${formatTime(b).padStart(10)}  ${(
      b / a
    ).toFixed(1).padStart(7)}x${rate}`,
  );
  return b / a;
}

module.exports = { loadFixture, fixtureNames, measure, compare, formatTime };
