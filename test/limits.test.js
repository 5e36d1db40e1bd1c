'use strict';

// Texts of 4 GiB or more: their offsets do not fit in 32 bits, so every
// entry point refuses them as construction does. The buffer is allocated
// zeroed and only its first and last bytes are written, so the host hands
// out untouched pages and the test costs little memory where it runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const {
  Package,
  getIn,
  hasIn,
  setProperty,
  deleteProperty,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
} = require('..');
const { throwsWith, wasm } = require('./helpers');

const FOUR_GIB = 2 ** 32;

function allocate(t) {
  try {
    return Buffer.alloc(FOUR_GIB);
  } catch (error) {
    t.skip(`a buffer of 4 GiB cannot be allocated here (${error.message}); the limit is not tested`);
    return null;
  }
}

test('every entry point refuses a text of 4 GiB with InvalidArg', (t) => {
  const big = allocate(t);
  if (!big) return;
  // The report's text: a string that runs to the last byte.
  big.write('{"a":"', 0, 'latin1');
  big[FOUR_GIB - 1] = 0x22;
  const message = `Only support JSON less than 4 GB, the input JSON is too large here, len is ${FOUR_GIB}`;
  const calls = {
    'new Package': () => new Package(big),
    getIn: () => getIn(big, ['a']),
    hasIn: () => hasIn(big, ['a']),
    detectSetPropertyPosition: () => detectSetPropertyPosition(big, ['a']),
    detectDeletePropertyPosition: () => detectDeletePropertyPosition(big, ['a']),
    setProperty: () => setProperty(big, ['a'], '1'),
    deleteProperty: () => deleteProperty(big, ['a']),
  };
  for (const [name, call] of Object.entries(calls)) {
    assert.ok(throwsWith(assert, call, 'InvalidArg', message), name);
  }
  // One byte less is a text like any other; the lookup reads no further
  // than the value it locates. WebAssembly: its memory (4 GiB for
  // everything) cannot hold a copy, so memory runs out.
  const under = big.subarray(0, FOUR_GIB - 1);
  under.write('{"a":1,', 0, 'latin1');
  if (wasm) {
    throwsWith(assert, () => getIn(under, ['a']), 'GenericFailure', 'Out of memory');
    return;
  }
  assert.deepEqual(getIn(under, ['a']), { start: 5, end: 6 });
  assert.equal(hasIn(under, ['a']), true);
  // An edit whose result would reach the limit is refused before the copy.
  throwsWith(assert, () => setProperty(under, ['a'], '22'), 'InvalidArg', `The edited text would be ${FOUR_GIB} bytes, 4 GiB or more`);
});
