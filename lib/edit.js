'use strict';

// setProperty and deleteProperty, and what applyEdits shares with them: the
// arguments are read here and handed to the native edit engine
// (src/package/edit_order.cpp), which applies a list of edits in order into
// one new Buffer, every byte outside the edits as it was, and says which edit
// fails and why.
const { types } = require('util');

const { isUint8Array } = types;
// A host without it (the browser build) cannot tell a Proxy from an array;
// a Proxy key path is then read as an array, here as in getIn.
const isProxy = types.isProxy || (() => false);
const native = require('./binding').exports;

const { Package, detectSetPropertyPosition } = native;

function codedError(message, code, cause) {
  const error = cause === undefined ? new Error(message) : new Error(message, { cause });
  error.code = code;
  return error;
}

// The elements are read once, here: a key path whose accessors answer
// differently on a second read must not make the name written differ from
// the name looked up. A non-array, and a Proxy (which getIn refuses too),
// goes to the native call unchanged, which rejects it with its usual error.
// The copy stops after the first element that is not a string, where the
// native call stops with its error: a sparse array may claim 2^32 - 1
// elements. The copy has no prototype while it is filled, so that no setter
// on Array.prototype sees the elements.
const { setPrototypeOf } = Object;
const ArrayPrototype = Array.prototype;
function readKeyPath(keyPath) {
  if (!Array.isArray(keyPath) || isProxy(keyPath)) return keyPath;
  const length = keyPath.length;
  const keys = setPrototypeOf([], null);
  for (let i = 0; i < length; i++) {
    const key = keyPath[i];
    keys[i] = key;
    if (typeof key !== 'string') break;
  }
  return setPrototypeOf(keys, ArrayPrototype);
}

// The value as given, read once: a string, or a copy of the bytes.
function valueInput(valueText) {
  if (typeof valueText === 'string') return valueText;
  if (isUint8Array(valueText)) return Buffer.from(valueText);
  throw codedError('valueText must be a string or a Uint8Array', 'InvalidArg');
}

const EMPTY = Buffer.from('{}');
const isKeyList = (keys) => Array.isArray(keys) && !isProxy(keys) && keys.length > 0 && keys.every((key) => typeof key === 'string');

// An edit as the engine takes it: { keys, input } (input null for a delete),
// or, for a key path the native calls refuse, the error they give, which
// the edit fails with when the list gets to it. A Proxy the host layer
// reads as an array is read as one, and its copy checked again.
function edit(keys, input) {
  if (isKeyList(keys)) return { keys, input, refused: null };
  try {
    detectSetPropertyPosition(EMPTY, keys);
  } catch (error) {
    return { keys, input, refused: error };
  }
  return edit(Array.from({ length: keys.length }, (_, i) => keys[i]), input);
}

// The edits packed into one Buffer as src/package/apply_edits.h reads them
// (keys as UTF-8, which is how the lookup compares them: a lone surrogate
// is U+FFFD), after a word of flags (1: errors name the edit's index; 2:
// the result in the indexed form); a last entry of kind 2 says the list
// ends there, with the caller's error.
function pack(list, indexed, ends, asIndexed) {
  const keyed = (e) => e.refused === null;
  let size = 16;
  for (const e of list) {
    size += 8;
    if (keyed(e)) for (const key of e.keys) size += 4 + Buffer.byteLength(key);
    if (e.input !== null) {
      e.quoted = keyed(e) ? JSON.stringify(Buffer.from(e.keys[e.keys.length - 1]).toString()) : '';
      size += 8 + Buffer.byteLength(e.quoted) + (typeof e.input === 'string' ? Buffer.byteLength(e.input) : e.input.length);
    }
  }
  const packed = Buffer.allocUnsafe(size);
  let at = packed.writeUInt32LE((indexed ? 1 : 0) + (asIndexed ? 2 : 0), 0);
  at = packed.writeUInt32LE(list.length + (ends ? 1 : 0), at);
  const bytes = (data) => {
    const length = typeof data === 'string' ? packed.write(data, at + 4) : (packed.set(data, at + 4), data.length);
    packed.writeUInt32LE(length, at);
    at += 4 + length;
  };
  for (const e of list) {
    at = packed.writeUInt32LE((e.input === null ? 1 : 0) + (keyed(e) ? 0 : 4), at);
    at = packed.writeUInt32LE(keyed(e) ? e.keys.length : 0, at);
    if (keyed(e)) e.keys.forEach(bytes);
    if (e.input !== null) {
      bytes(e.quoted);
      bytes(e.input);
    }
  }
  if (ends) at = packed.writeUInt32LE(0, packed.writeUInt32LE(2, at));
  return packed.subarray(0, at);
}

// The native method behind pkg.applyEdits, and a Package whose own text is
// never edited, through which other texts are.
const nativeApply = Package.prototype.applyEdits;
let carrier;

// The module's own errors (they carry a code) are given the edit's index;
// what a caller's getter or Proxy throws goes through as it is.
function editError(index, error) {
  if (!(error instanceof Error) || typeof error.code !== 'string') return error;
  const wrapped = new Error(`edit ${index}: ${error.message}`, { cause: error });
  wrapped.code = error.code;
  wrapped.index = index;
  return wrapped;
}

// The edits applied by the engine, to `pkg`'s text or to `bytes` (not
// validated). Where it stops at an edit whose error is the caller's to give
// (its answer a Number), that error is thrown.
function run(pkg, bytes, list, indexed, ends = null, asIndexed = false) {
  const packed = pack(list, indexed, ends !== null, asIndexed);
  if (pkg === null) carrier ??= new Package(EMPTY);
  // Made whole, so that no setter on Array.prototype sees the arguments.
  const args = pkg === null && bytes !== undefined ? [packed, bytes] : [packed];
  const result = Reflect.apply(nativeApply, pkg ?? carrier, args);
  if (typeof result !== 'number') return result;
  const index = result >>> 2;
  let error = ends;
  if (index < list.length) {
    const { keys, refused } = list[index];
    if (refused !== null) error = refused;
    else if ((result & 3) === 1) error = codedError(`Cannot set ${JSON.stringify(keys)}: its parent does not exist`, 'ParentNotFound');
    else error = codedError(`Cannot set ${JSON.stringify(keys)}: its parent is not an object`, 'ParentNotObject');
  }
  throw indexed ? editError(index, error) : error;
}

// A reading error after the values before it: those are checked first, as
// when each value is checked as it is read.
function readFailure(list, indexed, error) {
  run(null, undefined, list, indexed, error);
}

/**
 * Sets the member named by keyPath to the JSON value valueText: replaces the
 * old value, or adds the member at the end of its parent object.
 */
function setProperty(bytes, keyPath, valueText) {
  const input = valueInput(valueText);
  let keys;
  try {
    keys = readKeyPath(keyPath);
  } catch (error) {
    readFailure([{ keys: null, input, refused: error }], false, error);
  }
  return run(null, bytes, [edit(keys, input)], false);
}

/**
 * Removes the member named by keyPath together with one adjacent comma. A
 * missing member leaves the text as it is (the result is still a copy).
 */
function deleteProperty(bytes, keyPath) {
  return run(null, bytes, [edit(readKeyPath(keyPath), null)], false);
}

// For the command line, which checks a value before it reads the file.
function checkValue(bytes) {
  try {
    run(null, EMPTY, [edit(['v'], bytes)], false);
  } catch (error) {
    throw error.cause ?? error;
  }
}

module.exports = { setProperty, deleteProperty, checkValue };
// For lib/apply.js.
module.exports.parts = { codedError, readKeyPath, valueInput, edit, run, readFailure, nativeApply };
