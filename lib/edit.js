'use strict';

// setProperty and deleteProperty: the edits that the position functions
// describe, spliced into a copy so that every byte outside the edit stays as
// it was. Nothing here parses the document; the native scan finds the place.
const { isUint8Array } = require('util').types;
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

function view(bytes) {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// The elements are read once, here: a key path whose accessors answer
// differently on a second read must not make the name written differ from
// the name looked up. A non-array goes to the native call unchanged, which
// rejects it with its usual error.
function readKeyPath(keyPath) {
  return Array.isArray(keyPath) ? Array.prototype.slice.call(keyPath) : keyPath;
}

// The host hands key strings to the native side as UTF-8, which turns a lone
// surrogate into U+FFFD; write the name the lookup compared against.
function wellFormed(text) {
  return Buffer.from(text, 'utf8').toString('utf8');
}

function valueBytes(valueText) {
  let bytes;
  if (typeof valueText === 'string') bytes = Buffer.from(valueText, 'utf8');
  else if (isUint8Array(valueText)) bytes = Buffer.from(valueText);
  else throw codedError('valueText must be a string or a Uint8Array', 'InvalidArg');
  try {
    // The constructor accepts exactly one well-formed JSON value.
    new Package(bytes);
  } catch (error) {
    throw codedError(`valueText is not one JSON value: ${error.message}`, 'InvalidArg', error);
  }
  return bytes;
}

function splice(text, start, end, insert) {
  const parts = [text.subarray(0, start)];
  if (insert) parts.push(insert);
  parts.push(text.subarray(end));
  return Buffer.concat(parts);
}

// Where a new member goes and what surrounds it, given the offset of the
// parent's closing brace. When the brace stands on its own line the object is
// taken as pretty-printed: the member goes on its own line right after the
// last value, indented like the line on which that value ends.
function insertion(text, close, hasPrevious) {
  let valueEnd = close;
  while (valueEnd > 0 && isWs(text[valueEnd - 1])) valueEnd--;
  let lf = close - 1;
  while (lf >= valueEnd && text[lf] !== LF) lf--;
  if (lf < valueEnd) {
    return hasPrevious
      ? { at: valueEnd, head: ',', colon: ':', tail: '' }
      : { at: close, head: '', colon: ':', tail: '' };
  }
  const newline = lf > 0 && text[lf - 1] === CR ? '\r\n' : '\n';
  const closingIndent = text.toString('latin1', lf + 1, close);
  if (!hasPrevious) {
    const unit = closingIndent.includes('\t') ? '\t' : '  ';
    return { at: close, head: unit, colon: ': ', tail: newline + closingIndent };
  }
  const lineStart = text.lastIndexOf(LF, valueEnd - 1) + 1;
  let indentEnd = lineStart;
  while (text[indentEnd] === 0x20 || text[indentEnd] === 0x09) indentEnd++;
  const indent = text.toString('latin1', lineStart, indentEnd);
  return { at: valueEnd, head: ',' + newline + indent, colon: ': ', tail: '' };
}

/**
 * Sets the member named by keyPath to the JSON value valueText: replaces the
 * old value, or adds the member at the end of its parent object.
 */
function setProperty(bytes, keyPath, valueText) {
  const value = valueBytes(valueText);
  const keys = readKeyPath(keyPath);
  const found = detectSetPropertyPosition(bytes, keys);
  const text = view(bytes);
  switch (found.kind) {
    case 'Update':
      return splice(text, found.start, found.end, value);
    case 'Add': {
      const name = JSON.stringify(wellFormed(keys[keys.length - 1]));
      const { at, head, colon, tail } = insertion(text, found.start, 'previous' in found);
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
  const found = detectDeletePropertyPosition(bytes, readKeyPath(keyPath));
  const text = view(bytes);
  if (found.kind === 'NotFound') return Buffer.from(text);
  return splice(text, found.start, found.end, null);
}

module.exports = { setProperty, deleteProperty };
// For applyEdits, which splices several edits with the same rules.
module.exports.parts = { codedError, view, readKeyPath, wellFormed, valueBytes, insertion, isWs };
