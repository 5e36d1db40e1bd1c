'use strict';

// applyEdits: several setProperty/deleteProperty edits in one copy. Every
// edit is looked up in the original text; when the bytes each edit replaces,
// and the bytes its insertion reads to choose commas and indentation, are
// disjoint from every other edit's, no edit can see another, so splicing all
// of them at once gives what applying them in order gives. Anything else (an
// overlap, a missing parent, a lookup that throws) is applied in order.
const { setProperty, deleteProperty, parts } = require('./edit');

const { isUint8Array } = require('util').types;

const { codedError, concat, view, byteLengthOf, GONE, readKeyPath, wellFormed, valueBytes, insertion, setPosition, deletePosition } =
  parts;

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

// Each entry is read once, here, before any lookup.
function readEdits(edits) {
  if (!Array.isArray(edits)) throw codedError('edits must be an array', 'InvalidArg');
  const list = [];
  // A plain loop: a sparse list fails at its first hole, not after its length.
  for (let index = 0; index < edits.length; index++) {
    const entry = edits[index];
    try {
      if (entry === null || typeof entry !== 'object') {
        throw codedError('an edit must be an object { keyPath, value } or { keyPath, delete: true }', 'InvalidArg');
      }
      const keys = readKeyPath(own(entry, 'keyPath'));
      const remove = own(entry, 'delete');
      const value = own(entry, 'value');
      if (remove === true) {
        if (value !== undefined) throw codedError('an edit cannot both set a value and delete', 'InvalidArg');
        list.push({ keys, value: null });
        continue;
      }
      if (remove !== undefined && remove !== false) throw codedError('delete must be true or absent', 'InvalidArg');
      list.push({ keys, value: valueBytes(value) });
    } catch (error) {
      throw editError(index, error);
    }
  }
  return list;
}

function sequential(bytes, list) {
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

// Names compared as the lookup compares them: the host hands them over as
// UTF-8, so lone surrogates that differ here are one U+FFFD there.
const sameName = (a, b) => a === b || (typeof a === 'string' && typeof b === 'string' && wellFormed(a) === wellFormed(b));

function isPrefix(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length > b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameName(a[i], b[i])) return false;
  return true;
}

const isWs = (byte) => byte === 0x20 || byte === 0x09 || byte === 0x0a || byte === 0x0d;

// A lookup of a key path as `position` makes it over the whole text, with
// offsets into the whole text. Edits that share their first key (a publish
// sets two members of `time`, after the versions) find that member's value
// once and look up the rest of their path in it: the first key's lookup is
// the same for each of them, so the bytes it reads are read once.
function sharedLookups(bytes, text, list) {
  const uses = new Map();
  for (const { keys } of list) {
    if (Array.isArray(keys) && keys.length > 1 && typeof keys[0] === 'string') uses.set(keys[0], (uses.get(keys[0]) || 0) + 1);
  }
  const bases = new Map();
  const base = (key) => {
    if (!bases.has(key)) {
      const found = setPosition(bytes, [key]);
      bases.set(key, found.kind === 'Update' && text[found.start] === 0x7b ? found : null);
    }
    return bases.get(key);
  };
  return (position, keys) => {
    const at = Array.isArray(keys) && keys.length > 1 && uses.get(keys[0]) > 1 ? base(keys[0]) : null;
    if (at === null) return position(bytes, keys);
    const found = position(text.subarray(at.start, at.end), keys.slice(1));
    if (found.kind !== 'Update' && found.kind !== 'Add' && !found.kind.startsWith('Found')) return found;
    return { ...found, start: found.start + at.start, end: found.end + at.start };
  };
}

// The replacements in original offsets, or null when the edits must be
// applied in order.
function plan(bytes, list) {
  const text = view(bytes);
  const pieces = [];
  const locate = sharedLookups(bytes, text, list);
  for (let i = 0; i < list.length; i++) {
    const { keys, value } = list[i];
    if (value === null) {
      const found = locate(deletePosition, keys);
      if (found.kind === 'NotFound') {
        // An earlier edit at or above the path may have made the member.
        for (let j = 0; j < i; j++) if (isPrefix(list[j].keys, keys)) return null;
        continue;
      }
      pieces.push({ from: found.start, to: found.end, start: found.start, end: found.end, insert: null });
      continue;
    }
    // A later delete next to this value cuts the whitespace after it in the
    // edited text, which the original offsets do not show.
    if (value.length > 0 && (isWs(value[0]) || isWs(value[value.length - 1]))) return null;
    const found = locate(setPosition, keys);
    if (found.kind === 'Update') {
      pieces.push({ from: found.start, to: found.end, start: found.start, end: found.end, insert: value });
    } else if (found.kind === 'Add') {
      const close = found.start;
      const { at, head, colon, tail, reads } = insertion(text, close, found.hasPrevious);
      const name = JSON.stringify(wellFormed(keys[keys.length - 1]));
      const insert = Buffer.concat([Buffer.from(head + name + colon), value, Buffer.from(tail)]);
      pieces.push({ from: reads, to: close + 1, start: at, end: at, insert });
    } else {
      return null;
    }
  }
  pieces.sort((a, b) => a.from - b.from);
  for (let i = 1; i < pieces.length; i++) if (pieces[i - 1].to > pieces[i].from) return null;
  return pieces;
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
  const text = given === -1 ? bytes : view(bytes);
  let pieces;
  try {
    pieces = plan(text, list);
  } catch {
    pieces = null;
  }
  if (pieces === null) return sequential(text, list);
  const chunks = [];
  let at = 0;
  let length = text.length;
  for (const { start, end, insert } of pieces) {
    chunks.push(text.subarray(at, start));
    if (insert) chunks.push(insert);
    at = end;
    length += (insert ? insert.length : 0) - (end - start);
  }
  chunks.push(text.subarray(at));
  return concat(chunks, length);
}

module.exports = { applyEdits };
