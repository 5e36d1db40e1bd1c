'use strict';

// Key paths on the command line: getIn's member names, plus numbers that
// index arrays, and the errors of a path in plain words ("maintainers is an
// array, not an object") where the module's messages speak of types.
const { getIn } = require('../../index.js');
const { checkValue } = require('../edit.js');

// A failure the user can act on without reading a type name.
class PathError extends Error {}

const INDEX = /^(0|[1-9][0-9]{0,8})$/;
const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

function skipSpace(bytes, i) {
  while (i < bytes.length && isSpace(bytes[i])) i++;
  return i;
}

// The end of the string that starts at `i`, in a checked text.
function stringEnd(bytes, i) {
  let j = i + 1;
  while (bytes[j] !== 0x22) j += bytes[j] === 0x5c ? 2 : 1;
  return j + 1;
}

// The end of the value that starts at `i`, in a checked text: a count of
// open brackets, no recursion.
function valueEnd(bytes, i) {
  const c = bytes[i];
  if (c === 0x22) return stringEnd(bytes, i);
  if (c !== 0x7b && c !== 0x5b) {
    let j = i;
    while (j < bytes.length && !isSpace(bytes[j]) && bytes[j] !== 0x2c && bytes[j] !== 0x7d && bytes[j] !== 0x5d) j++;
    return j;
  }
  let depth = 0;
  for (let j = i; ; j++) {
    const d = bytes[j];
    if (d === 0x22) j = stringEnd(bytes, j) - 1;
    else if (d === 0x7b || d === 0x5b) depth++;
    else if (d === 0x7d || d === 0x5d) {
      if (--depth === 0) return j + 1;
    }
  }
}

// The members of the object, or the elements of the array, at `span` of
// `bytes`, in the order of the text (repeated names too): each with the span
// of its name's JSON text (null for an element) and of its value. The value
// must have been checked (checkValue), so the walk only meets well-formed
// text.
function children(bytes, span) {
  const text = bytes.subarray(span.start, span.end);
  const list = [];
  const object = text[0] === 0x7b;
  let i = 1;
  for (;;) {
    i = skipSpace(text, i);
    if (text[i] === 0x7d || text[i] === 0x5d) return list;
    let name = null;
    if (object) {
      const end = stringEnd(text, i);
      name = { start: span.start + i, end: span.start + end };
      i = skipSpace(text, skipSpace(text, end) + 1);
    }
    const end = valueEnd(text, i);
    list.push({ name, value: { start: span.start + i, end: span.start + end } });
    i = skipSpace(text, end);
    if (text[i] === 0x2c) i++;
  }
}

// What a value is, in words, from its first byte.
function kind(bytes, span) {
  switch (bytes[span.start]) {
    case 0x7b: return 'an object';
    case 0x5b: return 'an array';
    case 0x22: return 'a string';
    case 0x74: case 0x66: return 'a boolean';
    case 0x6e: return 'null';
    default: return 'a number';
  }
}

// The whole text's value.
function rootSpan(bytes) {
  let end = bytes.length;
  while (end > 0 && isSpace(bytes[end - 1])) end--;
  return { start: skipSpace(bytes, 0), end };
}

const named = (keys) => (keys.length === 0 ? 'the document' : keys.join(' '));

// The span of the value at `keys` in `bytes`, or null when there is none.
// A number indexes an array; anything else names a member. getIn answers a
// path of members at once; a path it cannot follow is walked step by step,
// so that the step at fault is named. Errors of the text itself are the
// module's.
function locate(bytes, keys) {
  let base = 0;
  let view = bytes;
  let done = [];
  let rest = keys;
  for (;;) {
    let error;
    try {
      const span = rest.length === 0 ? rootSpan(view) : getIn(view, rest);
      return span && { start: span.start + base, end: span.end + base };
    } catch (e) {
      if (!/^invalid type: /.test(e.message)) throw e;
      error = e;
    }
    // The longest prefix of `rest` with a value that is not an object.
    let at = rootSpan(view);
    let i = 0;
    for (; i < rest.length && view[at.start] === 0x7b; i++) {
      const next = getIn(view, rest.slice(0, i + 1));
      if (next === null) return null;
      at = next;
    }
    if (i === rest.length || view[at.start] === 0x7b) throw error;
    const path = [...done, ...rest.slice(0, i)];
    const key = rest[i];
    if (view[at.start] !== 0x5b) throw new PathError(`${named(path)} is ${kind(view, at)}, not an object (looking up ${key})`);
    if (!INDEX.test(key)) throw new PathError(`${named(path)} is an array, not an object: index it with a number (0 is the first element), not ${key}`);
    checkValue(view.subarray(at.start, at.end));
    const element = children(view, at)[Number(key)];
    if (element === undefined) return null;
    base += element.value.start;
    view = view.subarray(element.value.start, element.value.end);
    done = [...path, key];
    rest = rest.slice(i + 1);
  }
}

// The member names (for an array, the indices) of the value at `keys`: each
// name's JSON text as it is in the file, and decoded.
function keysOf(bytes, keys) {
  const span = locate(bytes, keys);
  if (span === null) return null;
  checkValue(bytes.subarray(span.start, span.end));
  const what = kind(bytes, span);
  if (what !== 'an object' && what !== 'an array') throw new PathError(`${named(keys)} is ${what}, which has no keys`);
  return children(bytes, span).map(({ name }, index) => {
    if (name === null) return { text: String(index), name: String(index) };
    const text = bytes.subarray(name.start, name.end).toString();
    return { text, name: JSON.parse(text) };
  });
}

// A set or delete that cannot reach its place, said in words: the module
// says the parent is not an object, or names a type. Null when the failure
// is of another kind.
function explainEdit(bytes, keys) {
  let at = rootSpan(bytes);
  for (let i = 0; i < keys.length - 1; i++) {
    if (bytes[at.start] !== 0x7b) break;
    let next;
    try {
      next = getIn(bytes, keys.slice(0, i + 1));
    } catch {
      return null;
    }
    if (next === null) return null;
    at = next;
    if (bytes[at.start] !== 0x7b) {
      const hint = bytes[at.start] === 0x5b ? ': set and delete reach object members only' : '';
      return `${named(keys.slice(0, i + 1))} is ${kind(bytes, at)}, not an object${hint}`;
    }
  }
  return bytes[at.start] === 0x7b ? null : `${named([])} is ${kind(bytes, at)}, not an object`;
}

module.exports = { locate, keysOf, explainEdit, PathError };
