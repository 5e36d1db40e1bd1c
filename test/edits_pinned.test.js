'use strict';

// The edit engine against outcomes pinned from the JavaScript setProperty
// and deleteProperty it replaced (one after another for a list), which
// read spacing and insertion places from the text itself: bytes, codes,
// indexes and messages, on generated texts in six layouts, values long
// enough to cross how far back spacing is read, texts that do not
// validate after or inside their value, and failing values and parents.
// The edits in order now go through the engine too, so these outcomes are
// what says that its rules have not moved.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { applyEdits, setProperty, deleteProperty, Package } = require('..');

const cases = JSON.parse(zlib.gunzipSync(fs.readFileSync(path.join(__dirname, 'fixtures', 'edits', 'pinned.json.gz'))));

function outcome(fn) {
  try {
    return { result: fn().toString('latin1') };
  } catch (error) {
    return { code: error.code, index: error.index, message: error.message };
  }
}

const pinned = ({ result, code, index, message }) => (result !== undefined ? { result } : { code, index, message });

test('every pinned list gives the bytes or the error it gave', () => {
  let failing = 0;
  for (const c of cases) {
    const bytes = Buffer.from(c.text);
    const label = `${c.text.slice(0, 200)} ${JSON.stringify(c.edits).slice(0, 300)}`;
    assert.deepEqual(outcome(() => applyEdits(bytes, c.edits)), pinned(c), label);
    let valid = true;
    try {
      new Package(bytes);
    } catch {
      valid = false;
    }
    if (valid) assert.deepEqual(outcome(() => new Package(bytes).applyEdits(c.edits)), pinned(c), label);
    if (c.first) {
      const e = c.edits[0];
      assert.deepEqual(outcome(() => (e.delete ? deleteProperty(bytes, e.keyPath) : setProperty(bytes, e.keyPath, e.value))), pinned(c.first), label);
    }
    if (c.message) failing++;
  }
  assert.ok(failing > 50 && failing < cases.length - 100, `${failing} of ${cases.length} lists fail`);
});
