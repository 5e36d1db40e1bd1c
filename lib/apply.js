'use strict';

// applyEdits and pkg.applyEdits: the entries read here, then the list
// handed to the native edit engine as setProperty and deleteProperty hand
// theirs (lib/edit.js).
const { parts } = require('./edit');
const { Package } = require('./binding').exports;

const { isUint8Array } = require('util').types;

const { codedError, readKeyPath, valueInput, edit, run, readFailure, nativeApply } = parts;

const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
const byteLengthOf = Object.getOwnPropertyDescriptor(typedArray, 'byteLength').get;
const GONE = 'The bytes are gone: their buffer was detached, transferred or resized during the call';

// An entry's own property: one inherited (a `delete` put on Object.prototype)
// must not turn every set into a delete.
const own = (entry, name) => (Object.hasOwn(entry, name) ? entry[name] : undefined);

// Each entry is read once, here, before any lookup; the engine checks the
// values. An entry that does not read fails after the values before it are
// checked, so that the first failing edit is the one reported, as when each
// value is checked as it is read.
function readEdits(edits) {
  if (!Array.isArray(edits)) throw codedError('edits must be an array', 'InvalidArg');
  const list = [];
  // A plain loop: a sparse list fails at its first hole, not after its length.
  for (let index = 0; index < edits.length; index++) {
    try {
      const entry = edits[index];
      if (entry === null || typeof entry !== 'object') {
        throw codedError('an edit must be an object { keyPath, value } or { keyPath, delete: true }', 'InvalidArg');
      }
      const keys = readKeyPath(own(entry, 'keyPath'));
      const remove = own(entry, 'delete');
      const value = own(entry, 'value');
      if (remove === true) {
        if (value !== undefined) throw codedError('an edit cannot both set a value and delete', 'InvalidArg');
        list.push(edit(keys, null));
        continue;
      }
      if (remove !== undefined && remove !== false) throw codedError('delete must be true or absent', 'InvalidArg');
      list.push(edit(keys, valueInput(value)));
    } catch (error) {
      readFailure(list, true, error);
    }
  }
  return list;
}

/**
 * Applies the edits ({ keyPath, value } sets, { keyPath, delete: true }
 * deletes) as setProperty and deleteProperty would one after another, into
 * one new Buffer. A failing edit throws an error naming its index.
 */
function applyEdits(bytes, edits) {
  const given = isUint8Array(bytes) ? byteLengthOf.call(bytes) : -1;
  const list = readEdits(edits);
  // The edits' getters have run: the bytes must still be those the call was
  // given.
  if (given !== -1 && byteLengthOf.call(bytes) !== given) throw codedError(GONE, 'InvalidArg');
  if (given === -1 && list.length === 0) return bytes;
  return run(null, bytes, list, true);
}

// pkg.applyEdits(edits, options): the same edits on the bytes the Package
// was made from, which it does not read again to validate; with a truthy
// `indexed` option (read as abbreviate reads `time`), in the indexed form.
Object.defineProperty(Package.prototype, 'applyEdits', {
  value: {
    applyEdits(edits, options) {
      // `this` and its bytes are checked before the edits are read.
      Reflect.apply(nativeApply, this, [undefined]);
      const list = readEdits(edits);
      const asIndexed = options !== null && typeof options === 'object' && Boolean(options.indexed);
      return run(this, undefined, list, true, null, asIndexed);
    },
  }.applyEdits,
  writable: true,
  enumerable: true,
  configurable: true,
});

module.exports = { applyEdits };
