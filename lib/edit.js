'use strict';

// setProperty and deleteProperty: the edits that the position functions
// describe, spliced into a copy so that every byte outside the edit stays as
// it was. Nothing here parses the document; the native scan finds the place.
const { types } = require('util');

const { isUint8Array } = types;
// A host without it (the browser build) cannot tell a Proxy from an array;
// a Proxy key path is then read as an array, here as in getIn.
const isProxy = types.isProxy || (() => false);
const native = require('./binding').exports;

const { Package, detectSetPropertyPosition, detectDeletePropertyPosition } = native;

const LF = 0x0a;
const CR = 0x0d;

function isWs(byte) {
  return byte === 0x20 || byte === 0x09 || byte === LF || byte === CR;
}

function codedError(message, code, cause) {
  const error = cause === undefined ? new Error(message) : new Error(message, { cause });
  error.code = code;
  return error;
}

// The view's place, read with the intrinsic getters: own properties or a
// prototype that answer otherwise must not move the splice.
const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
const intrinsic = (name) => Object.getOwnPropertyDescriptor(typedArray, name).get;
const bufferOf = intrinsic('buffer');
const byteOffsetOf = intrinsic('byteOffset');
const byteLengthOf = intrinsic('byteLength');

function view(bytes) {
  return Buffer.from(bufferOf.call(bytes), byteOffsetOf.call(bytes), byteLengthOf.call(bytes));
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

const GONE = 'The bytes are gone: their buffer was detached, transferred or resized during the call';

// A position function's answer as { kind, start, end, hasPrevious }, read
// from its own data properties only: setters and getters on
// Object.prototype run while the answer is built and read, and must neither
// steer the edit nor detach the buffer unnoticed. Whether an added member
// follows another is read from the text (what precedes the closing brace),
// so no setter can hide it.
function position(detect, bytes, keys) {
  const length = isUint8Array(bytes) ? byteLengthOf.call(bytes) : 0;
  const found = detect(bytes, keys);
  const own = (name) => {
    const d = Object.getOwnPropertyDescriptor(found, name);
    return d !== undefined && 'value' in d ? d.value : undefined;
  };
  const answer = { kind: own('kind'), start: own('start'), end: own('end'), hasPrevious: false };
  if (typeof answer.kind !== 'string' || typeof answer.start !== 'number' || typeof answer.end !== 'number') {
    throw codedError('The position of the edit was taken by a setter while it was built', 'GenericFailure');
  }
  if (byteLengthOf.call(bytes) !== length) throw codedError(GONE, 'InvalidArg');
  if (answer.kind === 'Add') {
    const text = view(bytes);
    let at = answer.start - 1;
    while (at >= 0 && isWs(text[at])) at--;
    answer.hasPrevious = text[at] !== 0x7b;
  }
  return answer;
}

const setPosition = (bytes, keys) => position(detectSetPropertyPosition, bytes, keys);
const deletePosition = (bytes, keys) => position(detectDeletePropertyPosition, bytes, keys);

// The host hands key strings to the native side as UTF-8, which turns a lone
// surrogate into U+FFFD; write the name the lookup compared against.
function wellFormed(text) {
  return Buffer.from(text, 'utf8').toString('utf8');
}

const isHex = (byte) => (byte >= 0x30 && byte <= 0x39) || ((byte | 0x20) >= 0x61 && (byte | 0x20) <= 0x66);

// The offset of the first \u escape in `bytes` that is not followed by four
// hexadecimal digits, or -1. Called on a text the constructor accepted: every
// backslash is then inside a string and starts a two-byte escape, so the
// escapes are found by stepping from one backslash to the next.
function badUnicodeEscape(bytes) {
  for (let at = bytes.indexOf(0x5c); at !== -1; at = bytes.indexOf(0x5c, at + 2)) {
    if (bytes[at + 1] !== 0x75) continue;
    for (let i = at + 2; i < at + 6; i++) if (!isHex(bytes[i])) return i;
  }
  return -1;
}

function lineAndColumn(bytes, offset) {
  let line = 1;
  let lineStart = 0;
  for (let at = bytes.indexOf(LF); at !== -1 && at < offset; at = bytes.indexOf(LF, at + 1)) {
    line++;
    lineStart = at + 1;
  }
  return `line ${line} column ${offset - lineStart + 1}`;
}

// A text about to be written must be JSON in full. The constructor accepts
// exactly one JSON value but, reading stored documents, does not look at the
// four bytes after \u; a value to be spliced in is held to them too.
function checkValue(bytes) {
  new Package(bytes);
  const bad = badUnicodeEscape(bytes);
  if (bad !== -1) throw new Error(`\\u must be followed by four hexadecimal digits at ${lineAndColumn(bytes, bad)}`);
}

// The value as given, read once: a string, or a copy of the bytes.
function valueInput(valueText) {
  if (typeof valueText === 'string') return valueText;
  if (isUint8Array(valueText)) return Buffer.from(valueText);
  throw codedError('valueText must be a string or a Uint8Array', 'InvalidArg');
}

// The checked bytes of a value read by valueInput.
function checkedValue(input) {
  const bytes = typeof input === 'string' ? Buffer.from(input, 'utf8') : input;
  try {
    checkValue(bytes);
  } catch (error) {
    throw codedError(`valueText is not one JSON value: ${error.message}`, 'InvalidArg', error);
  }
  return bytes;
}

const valueBytes = (valueText) => checkedValue(valueInput(valueText));

// The edited copy. It must stay readable by the module, so below 4 GiB; a
// host that cannot allocate it gets a coded error too.
function concat(parts, length) {
  if (length >= 2 ** 32) throw codedError(`The edited text would be ${length} bytes, 4 GiB or more`, 'InvalidArg');
  try {
    return Buffer.concat(parts, length);
  } catch (error) {
    throw codedError('Out of memory', 'GenericFailure', error);
  }
}

function splice(text, start, end, insert) {
  const parts = [text.subarray(0, start)];
  if (insert) parts.push(insert);
  parts.push(text.subarray(end));
  return concat(parts, text.length - (end - start) + (insert ? insert.length : 0));
}

const isBlank = (byte) => byte === 0x20 || byte === 0x09;
const isScalarByte = (byte) =>
  (byte >= 0x30 && byte <= 0x39) || ((byte | 0x20) >= 0x61 && (byte | 0x20) <= 0x7a) || byte === 0x2e || byte === 0x2b || byte === 0x2d;
// How far back the spacing of a neighbour is looked for.
const SPACING_READ = 4096;

// The offset of the quote that opens the string closed by the quote at
// `close`: the first quote before it not escaped, that is, not after an odd
// number of backslashes. -1 past `floor` or at a line break.
function stringStart(text, close, floor) {
  for (let at = close - 1; at >= floor; at--) {
    if (text[at] === LF) return -1;
    if (text[at] !== 0x22) continue;
    let slashes = 0;
    while (at - 1 - slashes >= floor && text[at - 1 - slashes] === 0x5c) slashes++;
    if (slashes % 2 === 0) return at;
  }
  return -1;
}

// The offset of the bracket that opens the object or array closed at
// `close`, strings skipped; -1 past `floor`.
function containerStart(text, close, floor) {
  let depth = 0;
  for (let at = close; at >= floor; at--) {
    const byte = text[at];
    if (byte === 0x22) {
      at = stringStart(text, at, floor);
      if (at < 0) return -1;
    } else if (byte === 0x7d || byte === 0x5d) depth++;
    else if ((byte === 0x7b || byte === 0x5b) && --depth === 0) return at;
  }
  return -1;
}

// The spacing of the member whose value ends just before `end`, read
// backwards: `colon`, the bytes from the end of its name to its value (": "),
// `comma`, those from the comma before its name to the name (", ") or null,
// and `reads`, the first byte read. An object or array value too long to
// read back over is entered, as its last member shows the document's spacing
// too. null where no member shows it within a few kilobytes.
function spacingBefore(text, end) {
  const floor = Math.max(0, end - SPACING_READ);
  let at = end;
  let start = -1;
  while (at > floor && (text[at - 1] === 0x7d || text[at - 1] === 0x5d)) {
    start = containerStart(text, at - 1, floor);
    if (start >= 0) break;
    at--;
    while (at > floor && isWs(text[at - 1])) at--;
  }
  if (start >= 0) {
    // An object or array value, read back over whole.
  } else if (text[at - 1] === 0x22) start = stringStart(text, at - 1, floor);
  else for (start = at; start > floor && isScalarByte(text[start - 1]); ) start--;
  if (start <= floor || start === at) return null;
  let colonEnd = start;
  while (colonEnd > floor && isBlank(text[colonEnd - 1])) colonEnd--;
  if (text[colonEnd - 1] !== 0x3a) return null;
  let nameEnd = colonEnd - 1;
  while (nameEnd > floor && isBlank(text[nameEnd - 1])) nameEnd--;
  if (text[nameEnd - 1] !== 0x22) return null;
  const nameStart = stringStart(text, nameEnd - 1, floor);
  if (nameStart < 0) return null;
  let comma = nameStart;
  while (comma > floor && isBlank(text[comma - 1])) comma--;
  const colon = text.toString('latin1', nameEnd, start);
  // The byte before the blanks was read too, comma or not.
  const reads = Math.max(floor, comma - 1);
  if (text[comma - 1] !== 0x2c) return { colon, comma: null, reads };
  return { colon, comma: text.toString('latin1', comma - 1, nameStart), reads };
}

// Where a new member goes and what surrounds it, given the offset of the
// parent's closing brace. When the brace stands on its own line the object is
// taken as pretty-printed: the member goes on its own line right after the
// last value, indented like the line on which that value ends. `reads` is
// the first byte this looks at (applyEdits keeps other edits clear of it).
function insertion(text, close, hasPrevious) {
  let valueEnd = close;
  while (valueEnd > 0 && isWs(text[valueEnd - 1])) valueEnd--;
  let lf = close - 1;
  while (lf >= valueEnd && text[lf] !== LF) lf--;
  // A new member is spaced as the one before it (or the last member within
  // it) is.
  const spacing = hasPrevious ? spacingBefore(text, valueEnd) : null;
  if (lf < valueEnd) {
    if (!hasPrevious) return { at: close, head: '', colon: ':', tail: '', reads: valueEnd - 1 };
    if (spacing === null) return { at: valueEnd, head: ',', colon: ':', tail: '', reads: valueEnd - 1 };
    const spaced = spacing.colon.endsWith(' ');
    const head = spacing.comma ?? (spaced ? ', ' : ',');
    return { at: valueEnd, head, colon: spacing.colon, tail: '', reads: Math.min(spacing.reads, valueEnd - 1) };
  }
  const newline = lf > 0 && text[lf - 1] === CR ? '\r\n' : '\n';
  const closingIndent = text.toString('latin1', lf + 1, close);
  if (!hasPrevious) {
    const unit = closingIndent.includes('\t') ? '\t' : '  ';
    return { at: close, head: unit, colon: ': ', tail: newline + closingIndent, reads: valueEnd - 1 };
  }
  const lineStart = text.lastIndexOf(LF, valueEnd - 1) + 1;
  let indentEnd = lineStart;
  while (text[indentEnd] === 0x20 || text[indentEnd] === 0x09) indentEnd++;
  const indent = text.toString('latin1', lineStart, indentEnd);
  const colon = spacing === null ? ': ' : spacing.colon;
  const reads = spacing === null ? lineStart : Math.min(spacing.reads, lineStart);
  return { at: valueEnd, head: ',' + newline + indent, colon, tail: '', reads };
}

/**
 * Sets the member named by keyPath to the JSON value valueText: replaces the
 * old value, or adds the member at the end of its parent object.
 */
function setProperty(bytes, keyPath, valueText) {
  const value = valueBytes(valueText);
  const keys = readKeyPath(keyPath);
  const found = setPosition(bytes, keys);
  const text = view(bytes);
  switch (found.kind) {
    case 'Update':
      return splice(text, found.start, found.end, value);
    case 'Add': {
      const name = JSON.stringify(wellFormed(keys[keys.length - 1]));
      const { at, head, colon, tail } = insertion(text, found.start, found.hasPrevious);
      const insert = Buffer.concat([Buffer.from(head + name + colon), value, Buffer.from(tail)]);
      return splice(text, at, at, insert);
    }
    case 'ParentNotFound':
      throw codedError(`Cannot set ${JSON.stringify(keys)}: its parent does not exist`, found.kind);
    default:
      throw codedError(`Cannot set ${JSON.stringify(keys)}: its parent is not an object`, found.kind);
  }
}

/**
 * Removes the member named by keyPath together with one adjacent comma. A
 * missing member leaves the text as it is (the result is still a copy).
 */
function deleteProperty(bytes, keyPath) {
  const found = deletePosition(bytes, readKeyPath(keyPath));
  const text = view(bytes);
  if (found.kind === 'NotFound') return concat([text], text.length);
  return splice(text, found.start, found.end, null);
}

module.exports = { setProperty, deleteProperty };
// For the command line, which checks a value before it reads the file.
module.exports.checkValue = checkValue;
// For applyEdits, which splices several edits with the same rules.
module.exports.parts = {
  codedError,
  concat,
  view,
  byteLengthOf,
  GONE,
  readKeyPath,
  wellFormed,
  valueBytes,
  valueInput,
  checkedValue,
  insertion,
  setPosition,
  deletePosition,
};
