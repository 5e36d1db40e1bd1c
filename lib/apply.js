'use strict';

// applyEdits and pkg.applyEdits: several setProperty/deleteProperty edits in
// one walk and one copy (src/package/apply_edits.cpp), with the bytes the
// edits give applied in order. Where an edit fails, or the bytes do not
// validate, the edits are applied in order, which says what fails and at
// which edit.
const { setProperty, deleteProperty, parts } = require('./edit');
const { Package } = require('./binding').exports;

const { types } = require('util');

const { isUint8Array } = types;
const isProxy = types.isProxy || (() => false);

const { codedError, view, byteLengthOf, GONE, readKeyPath, wellFormed, valueInput, checkedValue } = parts;

// The module's own errors (they carry a code) are given the edit's index;
// what a caller's getter or Proxy throws goes through as it is.
function editError(index, error) {
  if (!(error instanceof Error) || typeof error.code !== 'string') return error;
  const wrapped = new Error(`edit ${index}: ${error.message}`, { cause: error });
  wrapped.code = error.code;
  wrapped.index = index;
  return wrapped;
}

// An entry's own property: one inherited (a `delete` put on Object.prototype)
// must not turn every set into a delete.
const own = (entry, name) => (Object.hasOwn(entry, name) ? entry[name] : undefined);

// Each entry is read once, here, before any lookup. A set's value is kept
// as given (the native pass checks it with the others); checkValues checks
// them in JavaScript, which says what is wrong. An entry that does not read
// fails after the values before it are checked, so that the first failing
// edit is the one reported, as when each value is checked as it is read.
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
        list.push({ keys, input: null, value: null });
        continue;
      }
      if (remove !== undefined && remove !== false) throw codedError('delete must be true or absent', 'InvalidArg');
      list.push({ keys, input: valueInput(value), value: undefined });
    } catch (error) {
      checkValues(list);
      throw editError(index, error);
    }
  }
  return list;
}

function checkValues(list) {
  list.forEach((edit, index) => {
    if (edit.value !== undefined) return;
    try {
      edit.value = checkedValue(edit.input);
    } catch (error) {
      throw editError(index, error);
    }
  });
}

function sequential(bytes, list) {
  checkValues(list);
  let text = bytes;
  list.forEach(({ keys, value }, index) => {
    try {
      text = value === null ? deleteProperty(text, keys) : setProperty(text, keys, value);
    } catch (error) {
      throw editError(index, error);
    }
  });
  return text;
}

// The edits for the native pass, packed into one Buffer as
// src/package/apply_edits.h reads them (keys as UTF-8, which is how the
// lookup compares them: a lone surrogate is U+FFFD), or null for a list only
// the edits in order can answer (a key path the native calls refuse).
function pack(list) {
  let size = 4;
  const names = [];
  const lengths = [];
  for (const { keys, input } of list) {
    if (!Array.isArray(keys) || isProxy(keys) || keys.length === 0) return null;
    size += 8;
    for (const key of keys) {
      if (typeof key !== 'string') return null;
      size += 4 + Buffer.byteLength(key);
    }
    if (input !== null) {
      const name = JSON.stringify(wellFormed(keys[keys.length - 1]));
      const length = typeof input === 'string' ? Buffer.byteLength(input) : input.length;
      names.push(name);
      lengths.push(length);
      size += 8 + Buffer.byteLength(name) + length;
    }
  }
  const packed = Buffer.allocUnsafe(size);
  let at = packed.writeUInt32LE(list.length, 0);
  const text = (string) => {
    const length = packed.write(string, at + 4);
    packed.writeUInt32LE(length, at);
    at += 4 + length;
  };
  let set = 0;
  for (const { keys, input } of list) {
    at = packed.writeUInt32LE(input === null ? 1 : 0, at);
    at = packed.writeUInt32LE(keys.length, at);
    for (const key of keys) text(key);
    if (input !== null) {
      text(names[set]);
      at = packed.writeUInt32LE(lengths[set++], at);
      if (typeof input === 'string') packed.write(input, at);
      else packed.set(input, at);
      at += lengths[set - 1];
    }
  }
  return packed;
}

// The native method, which lib/apply.js wraps: given the packed edits it
// gives the edited text, or null where they are to be applied in order;
// given null, a copy of the Package's bytes; given nothing, nothing.
const nativeApply = Package.prototype.applyEdits;

// The edits in one pass over a Package, or in order where that is what
// says what fails.
function applyToPackage(pkg, list) {
  const packed = pack(list);
  if (packed !== null) {
    const edited = Reflect.apply(nativeApply, pkg, [packed]);
    if (edited !== null) return edited;
  }
  return sequential(Reflect.apply(nativeApply, pkg, [null]), list);
}

/**
 * Applies the edits ({ keyPath, value } sets, { keyPath, delete: true }
 * deletes) as setProperty and deleteProperty would one after another, into
 * one new Buffer. A failing edit throws an error naming its index.
 */
function applyEdits(bytes, edits) {
  const given = isUint8Array(bytes) ? byteLengthOf.call(bytes) : -1;
  const list = readEdits(edits);
  // The edits' getters have run: the view is taken once, after them, and
  // must still span the bytes the call was given.
  if (given !== -1 && byteLengthOf.call(bytes) !== given) throw codedError(GONE, 'InvalidArg');
  if (given === -1) return sequential(bytes, list);
  const text = view(bytes);
  // The bytes are validated as a Package (which holds the view, not a
  // copy); bytes that do not validate have their error said by the edits
  // in order.
  let pkg;
  try {
    pkg = new Package(text);
  } catch {
    return sequential(text, list);
  }
  try {
    return applyToPackage(pkg, list);
  } finally {
    if (typeof pkg[Symbol.dispose] === 'function') pkg[Symbol.dispose]();
  }
}

// pkg.applyEdits(edits): the same edits on the bytes the Package was made
// from, which it does not read again to validate.
Object.defineProperty(Package.prototype, 'applyEdits', {
  value: {
    applyEdits(edits) {
      // `this` and its bytes are checked before the edits are read.
      Reflect.apply(nativeApply, this, [undefined]);
      return applyToPackage(this, readEdits(edits));
    },
  }.applyEdits,
  writable: true,
  enumerable: true,
  configurable: true,
});

module.exports = { applyEdits };
