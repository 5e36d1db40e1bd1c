// Worker threads under any host: several workers load the module at once,
// each must see its own class and enum objects, answer like the main thread,
// and be terminable in the middle of its work. Prints one JSON line; run by
// test/hosts.test.js. The same file is the workers' script.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { Package, getIn, hasIn, SetPropertyKind } from 'pkgdoc';

// About 1.5 MB, made the same way in every thread.
const versions = Array.from({ length: 8000 }, (_, i) => `1.${i >> 6}.${i & 63}`);
const bytes = Buffer.from(
  JSON.stringify({
    name: 'many',
    'dist-tags': { latest: versions[versions.length - 1] },
    versions: Object.fromEntries(versions.map((v) => [v, { name: 'many', version: v, dist: { tarball: `t/${v}.tgz`, fileCount: 3 } }])),
  }),
);
const last = versions[versions.length - 1];

function answers() {
  const pkg = new Package(bytes);
  return {
    name: pkg.name,
    latest: pkg.getLatestVersion(),
    keys: pkg.getMetaInfo().versionKeys.length,
    span: getIn(bytes, ['versions', last, 'dist']),
  };
}

if (!isMainThread) {
  parentPort.postMessage({ seen: ['mainOnly' in Package.prototype, 'mainOnly' in SetPropertyKind], ...answers() });
  const kept = [];
  for (;;) {
    if (workerData.mode === 0) {
      kept.push(new Package(bytes));
      if (kept.length > 32) kept.length = 0;
    } else if (workerData.mode === 1) {
      getIn(bytes, ['versions', last, 'dist']);
      hasIn(bytes, ['versions', last, 'nothing']);
    } else {
      const pkg = new Package(bytes);
      pkg.diff([last]);
      pkg.getMetaInfo();
    }
  }
} else if (!process.env.NODE_TEST_CONTEXT) {
  Package.prototype.mainOnly = true;
  SetPropertyKind.mainOnly = true;
  const result = { rounds: [] };
  for (const delay of [0, 2, 5, 11, 23]) {
    const workers = [0, 1, 2].map((mode) => new Worker(new URL(import.meta.url), { workerData: { mode } }));
    const first = await Promise.all(
      workers.map((w) => new Promise((resolve, reject) => (w.once('message', resolve), w.once('error', reject)))),
    );
    await new Promise((resolve) => setTimeout(resolve, delay));
    const codes = await Promise.all(workers.map((w) => w.terminate()));
    result.rounds.push({ first, codes });
  }
  delete Package.prototype.mainOnly;
  delete SetPropertyKind.mainOnly;
  result.main = answers();
  process.stdout.write(JSON.stringify(result) + '\n');
}
