'use strict';

// Many worker threads at once against one, and against what the machine
// allows: each worker gets a copy of the generated compiler-sized document
// by transfer, makes a Package of it and calls versions, diff([]),
// getMetaInfo() and pickManifest('latest'). Other jobs go through the same
// threads and transfers to show the limits that are not the module's:
// `parse`, the host building the same four results from their JSON text
// alone (JSON.parse, no module); `scan`, one pass over the transferred
// bytes at the memory's speed (indexOf of a byte JSON text never holds);
// and, when
// named, `construct`, `new Package` and its `name` alone: the module's
// validation, next to nothing made in JavaScript. Scaling is the rate at N
// workers over N times the rate at one; the rounds interleave the jobs, and
// each figure is their median.
//   node bench/workers.js [job...]   BENCH_WORKERS_MS (2000), BENCH_ROUNDS (3)
// V8's flags apply to every thread: `node --single-threaded-gc
// bench/workers.js` takes the collector's helper threads out of the picture.
const os = require('os');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const { Package } = require('..');
const { generatedDocument, workerWindow } = require('./harness');

const jobs = {
  pkgdoc(bytes) {
    const pkg = new Package(bytes);
    return [pkg.versions, pkg.diff([]), pkg.getMetaInfo(), pkg.pickManifest('latest')].length;
  },
  parse(bytes, texts) {
    return texts.map((text) => JSON.parse(text)).length + bytes.length;
  },
  construct(bytes) {
    return new Package(bytes).name;
  },
  scan(bytes) {
    // Buffer's indexOf is the C library's search; a Uint8Array's is not.
    const view = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
    return view.indexOf(0);
  },
};

if (!isMainThread) {
  const { job, texts } = workerData;
  parentPort.on('message', (bytes) => {
    jobs[job](bytes, texts);
    parentPort.postMessage(bytes, [bytes.buffer]);
  });
  return;
}

// Documents per second with `threads` workers doing `job`, two documents
// in flight each, counted for `ms` after a warm-up. The copies are made
// once and go round, the least recently used sent next, 440 MB of them
// whatever the number of workers, so that one worker does not get its two
// documents from the cache while fifteen get theirs from memory.
const kCopies = 40;
async function rate(job, threads, ms, source, texts) {
  const workers = Array.from({ length: threads }, () => new Worker(__filename, { workerData: { job, texts } }));
  const free = Array.from({ length: Math.max(kCopies, threads * 2) }, () => {
    const bytes = new Uint8Array(new ArrayBuffer(source.length));
    bytes.set(source);
    return bytes;
  });
  const send = (worker) => {
    const bytes = free.shift();
    worker.postMessage(bytes, [bytes.buffer]);
  };
  let count = 0;
  const reply = (bytes, counting) => {
    free.push(bytes);
    if (counting) count++;
  };
  const seconds = await workerWindow(workers, send, reply, { warmup: 500, ms });
  return count / seconds;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

module.exports.done = (async () => {
  const source = generatedDocument();
  const pkg = new Package(source);
  const texts = [pkg.versions, pkg.diff([]), pkg.getMetaInfo(), pkg.pickManifest('latest')].map((v) =>
    JSON.stringify(v),
  );
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const threads = Number(process.env.BENCH_WORKERS || cores);
  const ms = Number(process.env.BENCH_WORKERS_MS || 2000);
  const rounds = Number(process.env.BENCH_ROUNDS || 3);
  console.log(
    `workers: new Package, versions, diff([]), getMetaInfo(), pickManifest('latest') on the generated ` +
      `${(source.length / 1e6).toFixed(1)} MB document by transfer, 1 and ${threads} workers ` +
      `(${cores} cores, load average ${os.loadavg()[0].toFixed(1)}), ${rounds} interleaved rounds`,
  );
  const named = process.argv.slice(2);
  const seen = Object.fromEntries((named.length ? named : ['pkgdoc', 'parse', 'scan']).map((job) => [job, []]));
  for (let round = 0; round < rounds; round++) {
    for (const job of Object.keys(seen)) {
      const one = await rate(job, 1, ms, source, texts);
      const many = await rate(job, threads, ms, source, texts);
      seen[job].push({ one, many, scaling: many / (threads * one) });
    }
  }
  console.log(`| job | docs/s, 1 worker | docs/s, ${threads} workers | scaling (rounds) |\n|---|---:|---:|---:|`);
  for (const [job, runs] of Object.entries(seen)) {
    const gb = job === 'scan' ? ` (${((median(runs.map((r) => r.many)) * source.length) / 1e9).toFixed(1)} GB/s)` : '';
    console.log(
      `| ${job} | ${median(runs.map((r) => r.one)).toFixed(1)} | ${median(runs.map((r) => r.many)).toFixed(1)}${gb} | ` +
        `${median(runs.map((r) => r.scaling)).toFixed(2)} (${runs.map((r) => r.scaling.toFixed(2)).join(', ')}) |`,
    );
  }
})();
