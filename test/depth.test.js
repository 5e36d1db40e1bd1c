'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const path = require('node:path');

const depth = 1_000_000;

// Deeply nested texts must end in an answer or an orderly error: the reader
// keeps its nesting in a bit stack, never on the call stack.
function exercise(pkgdoc) {
  const { Package, getIn, hasIn, detectSetPropertyPosition, detectDeletePropertyPosition } = pkgdoc;
  const results = [];
  const open = Buffer.from('['.repeat(depth));
  const closed = Buffer.from('['.repeat(depth) + ']'.repeat(depth));
  const objects = Buffer.from('{"a":'.repeat(depth) + '1' + '}'.repeat(depth));
  const halfOpen = Buffer.from('{"a":'.repeat(depth));
  const tryIt = (fn) => {
    try {
      const value = fn();
      return value && typeof value === 'object' ? JSON.stringify(value) : String(value);
    } catch (e) {
      return `${e.code}: ${e.message.split(' at line ')[0]}`;
    }
  };
  results.push(tryIt(() => new Package(open)));
  results.push(tryIt(() => (new Package(closed), 'ok')));
  results.push(tryIt(() => (new Package(objects), 'ok')));
  results.push(tryIt(() => new Package(halfOpen)));
  results.push(tryIt(() => getIn(objects, ['b'])));
  results.push(tryIt(() => hasIn(Buffer.from(`{"x":${closed},"b":2}`), ['b'])));
  results.push(tryIt(() => new Package(objects).getInPosition(['a', 'a', 'b'])));
  if (detectSetPropertyPosition) results.push(tryIt(() => detectSetPropertyPosition(objects, ['a', 'x'])));
  if (detectDeletePropertyPosition) results.push(tryIt(() => detectDeletePropertyPosition(objects, ['a', 'a'])));
  return results;
}

const expected = (results) => {
  assert.equal(results[0], 'InvalidArg: EOF while parsing');
  assert.equal(results[1], 'ok');
  assert.equal(results[2], 'ok');
  assert.equal(results[3], 'InvalidArg: EOF while parsing');
  assert.equal(results[4], 'null');
  assert.equal(results[5], 'true');
  assert.equal(results[6], 'null');
  // The inner object (from byte 5) closes at the second-to-last byte; its
  // one member "a" runs from byte 6 to there.
  const last = 6 * depth;  // the text's length is 6 * depth + 1
  assert.deepEqual(JSON.parse(results[7]), { kind: 'Add', previous: 'a', start: last - 1, end: last - 1 });
  assert.deepEqual(JSON.parse(results[8]), { kind: 'FoundAndOnlyOne', start: 6, end: last - 1 });
};

test('a million levels of nesting on the main thread', () => {
  expected(exercise(require('..')));
});

test('a million levels of nesting in a worker with a 1 MB stack', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const exercise = ${exercise.toString()};
    const depth = ${depth};
    parentPort.postMessage(exercise(require(workerData)));
  `;
  const worker = new Worker(source, {
    eval: true,
    workerData: path.join(__dirname, '..'),
    resourceLimits: { stackSizeMb: 1 },
  });
  const results = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  expected(results);
});
