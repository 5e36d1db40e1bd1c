'use strict';

// Every Buffer a member or export returns owns its bytes: a later call that
// needs more memory (under WebAssembly, one that grows wasm memory) leaves
// it as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Package, applyEdits, setProperty, deleteProperty } = require('..');
const { fixtures } = require('./helpers');

const react = fixtures().find(([name]) => name === 'react')[1];
const edits = [
  { keyPath: ['description'], value: '"edited"' },
  { keyPath: ['readme'], delete: true },
];
// The edits in order, where a later one edits what an earlier one added.
const ordered = [
  { keyPath: ['added'], value: '{}' },
  { keyPath: ['added', 'inner'], value: '1' },
];

const CASES = [
  ['pkg.abbreviate()', (pkg) => pkg.abbreviate()],
  ['pkg.abbreviate({ time: true })', (pkg) => pkg.abbreviate({ time: true })],
  ['pkg.transform()', (pkg) => pkg.transform()],
  ['pkg.transform({ abbreviate: true })', (pkg) => pkg.transform({ abbreviate: true })],
  ['pkg.applyEdits(edits)', (pkg) => pkg.applyEdits(edits)],
  ['pkg.applyEdits(edits in order)', (pkg) => pkg.applyEdits(ordered)],
  ['pkg.applyEdits([])', (pkg) => pkg.applyEdits([])],
  ['applyEdits()', () => applyEdits(react, edits)],
  ['applyEdits(edits in order)', () => applyEdits(react, ordered)],
  ['applyEdits([])', () => applyEdits(react, [])],
  ['setProperty()', () => setProperty(react, ['description'], '"edited"')],
  ['deleteProperty()', () => deleteProperty(react, ['readme'])],
];

test('every Buffer result survives later calls that need much more memory', () => {
  // Each Package is kept to the end, so that each needs memory beyond what
  // the ones before it hold: under WebAssembly the memory grows every time.
  const big = Buffer.from(JSON.stringify({ name: 'big', readme: 'r'.repeat(32 << 20) }));
  const held = [];
  const changed = [];
  try {
    for (const [label, make] of CASES) {
      const pkg = new Package(react);
      held.push(pkg);
      const result = make(pkg);
      assert.ok(Buffer.isBuffer(result), label);
      const copy = Buffer.from(result);
      assert.ok(copy.length > 0, label);
      held.push(new Package(big));
      if (!result.equals(copy)) changed.push(`${label}: ${copy.length} bytes, now ${result.length}`);
    }
    assert.deepEqual(changed, []);
  } finally {
    for (const pkg of held) if (typeof pkg[Symbol.dispose] === 'function') pkg[Symbol.dispose]();
  }
});
