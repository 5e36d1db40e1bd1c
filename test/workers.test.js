'use strict';

// The module in worker threads: every environment loads its own copy of the
// exports (class, prototype, enum objects), workers run it at the same time,
// and a worker terminated in the middle of its work takes nothing down.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { Package, getIn, SetPropertyKind, DeletePropertyKind } = require('..');
const { fixtures } = require('./helpers');

const entry = path.join(__dirname, '..');
const docs = Object.fromEntries(fixtures());

// A worker, with the promise of its exit code taken before it can exit.
function start(source, workerData) {
  const worker = new Worker(`'use strict';\n${source}`, { eval: true, workerData: { entry, ...workerData } });
  worker.exited = new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('exit', resolve);
  });
  return worker;
}

function firstMessage(worker) {
  return new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

test('each worker has its own class and enum objects, with the same answers', async (t) => {
  const enums = [SetPropertyKind, DeletePropertyKind].map((e) => ({ ...e }));
  // Marks on the main thread's objects, which no worker may see.
  Package.prototype.mainOnly = true;
  SetPropertyKind.mainOnly = true;
  t.after(() => {
    delete Package.prototype.mainOnly;
    delete SetPropertyKind.mainOnly;
  });

  const source = `
    const { parentPort, workerData } = require('worker_threads');
    const pkgdoc = require(workerData.entry);
    const { Package, getIn, SetPropertyKind, DeletePropertyKind } = pkgdoc;
    const seen = ['mainOnly' in Package.prototype, 'mainOnly' in SetPropertyKind];
    // This worker's own mark, which the main thread must not see either.
    Package.prototype.workerOnly = workerData.id;
    const pkg = new Package(workerData.bytes);
    parentPort.postMessage({
      seen,
      exports: Object.keys(pkgdoc),
      enums: [SetPropertyKind, DeletePropertyKind].map((e) => ({ ...e })),
      name: pkg.name,
      latest: pkg.distTags.latest,
      meta: pkg.getMetaInfo().versionKeys.length,
      span: getIn(workerData.bytes, ['dist-tags', 'latest']),
      // A Package crosses as a plain object; its native side stays here.
      pkg,
    });
  `;
  const bytes = docs.express;
  const workers = Array.from({ length: 6 }, (_, id) => start(source, { id, bytes }));
  const answers = await Promise.all(workers.map(firstMessage));
  assert.deepEqual(await Promise.all(workers.map((w) => w.exited)), workers.map(() => 0));

  const pkg = new Package(bytes);
  for (const answer of answers) {
    assert.deepEqual(answer.seen, [false, false]);
    assert.deepEqual(answer.exports, Object.keys(require('..')));
    assert.deepEqual(answer.enums, enums);
    assert.equal(answer.name, pkg.name);
    assert.equal(answer.latest, pkg.distTags.latest);
    assert.equal(answer.meta, pkg.getMetaInfo().versionKeys.length);
    assert.deepEqual(answer.span, getIn(bytes, ['dist-tags', 'latest']));
    assert.ok(!(answer.pkg instanceof Package));
    const nameGetter = Object.getOwnPropertyDescriptor(Package.prototype, 'name').get;
    assert.throws(() => nameGetter.call(answer.pkg), { code: 'InvalidArg' });
  }
  assert.ok(!('workerOnly' in Package.prototype));
});

test('workers terminated mid-work take nothing down', async () => {
  const bytes = docs.react;
  const versions = new Package(bytes).getMetaInfo().versionKeys;
  const last = versions[versions.length - 1];
  const source = `
    const { parentPort, workerData } = require('worker_threads');
    const { Package, getIn, hasIn, detectSetPropertyPosition } = require(workerData.entry);
    const { bytes, last, mode } = workerData;
    const kept = [];
    parentPort.postMessage('ready');
    for (let i = 0; ; i++) {
      if (mode === 0) {
        // Construction: a full validating pass over 4 MB each time.
        kept.push(new Package(bytes));
        if (kept.length > 64) kept.length = 0;
      } else if (mode === 1) {
        getIn(bytes, ['versions', last, 'dist']);
        hasIn(bytes, ['versions', last, 'nothing']);
        detectSetPropertyPosition(bytes, ['versions', last, 'new']);
      } else {
        const pkg = new Package(bytes);
        pkg.getMetaInfo();
        pkg.diff([last]);
        pkg.getInPosition(['versions', last]);
      }
    }
  `;
  const delays = [0, 0, 1, 2, 3, 5, 8, 13, 21, 34];
  for (let round = 0; round < delays.length; round++) {
    const workers = [0, 1, 2].map((mode) => start(source, { bytes, last, mode }));
    await Promise.all(workers.map(firstMessage));
    await new Promise((resolve) => setTimeout(resolve, delays[round]));
    const codes = await Promise.all(workers.map((w) => w.terminate()));
    assert.deepEqual(codes, [1, 1, 1]);
  }
  // Terminated before the worker has even finished loading the module.
  const early = Array.from({ length: 6 }, () => start(source, { bytes, last, mode: 2 }));
  await Promise.all(early.map((w) => w.terminate()));

  // The main thread's module still answers.
  const pkg = new Package(bytes);
  assert.equal(pkg.name, 'react');
  assert.deepEqual(pkg.getInPosition(['versions', last]), (() => {
    const span = getIn(bytes, ['versions', last]);
    return [span.start, span.end];
  })());
});
