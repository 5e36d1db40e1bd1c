'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const fixtureDir = path.join(__dirname, 'fixtures');

// Every fixture document as [name, bytes].
function fixtures() {
  return fs
    .readdirSync(fixtureDir)
    .filter((f) => f.endsWith('.json.gz'))
    .sort()
    .map((f) => [f.slice(0, -'.json.gz'.length), zlib.gunzipSync(fs.readFileSync(path.join(fixtureDir, f)))]);
}

const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// JSON.parse after a strict UTF-8 decode: the oracle for well-formedness.
function parseStrict(bytes) {
  return JSON.parse(strict.decode(bytes));
}

function parses(bytes) {
  try {
    parseStrict(bytes);
    return true;
  } catch {
    return false;
  }
}

// A small deterministic PRNG, so failures reproduce.
function prng(seed) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (a) => a[next.int(a.length)];
  return next;
}

// The position part of a reader error, written from its definition, for
// texts whose context is plain ASCII.
function at(text, x, reason) {
  const bytes = Buffer.from(text);
  const n = bytes.length;
  const before = bytes.subarray(0, x).toString('latin1');
  const line = before.split('\n').length;
  const lf = before.lastIndexOf('\n');
  const column = lf < 0 ? x + 1 : x - lf;
  const b = Math.max(0, x - 8);
  const e = Math.min(x + 8, n);
  const fragment = bytes.subarray(b, e).toString();
  const marker = '.'.repeat(x - b) + '^' + (e - x >= 2 ? '.'.repeat(e - x - 1) : '');
  return `${reason} at line ${line} column ${column}\n\n\t${fragment}\n\t${marker}\n`;
}

// Asserts that fn throws a plain Error with this code and message.
function throwsWith(assert, fn, code, message) {
  let error;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  assert.ok(error, `expected a throw with ${JSON.stringify(message)}`);
  assert.equal(Object.getPrototypeOf(error), Error.prototype, `not a plain Error: ${error}`);
  assert.equal(error.code, code, `code of ${JSON.stringify(error.message)}`);
  if (message instanceof RegExp) assert.match(error.message, message);
  else if (message !== undefined) assert.equal(error.message, message);
  return error;
}

// A key path whose second element, when read, detaches the buffer of
// `bytes` (a view of its own ArrayBuffer) and then names "b".
function detachingPath(bytes) {
  const path = ['a'];
  Object.defineProperty(path, 1, {
    get() {
      structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
      return 'b';
    },
  });
  return path;
}

// Which build answers. The WebAssembly build copies each bytes argument
// when the call begins, and a Package keeps its own copy: changes to the
// caller's buffer after that (detach, transfer, resize) reach neither.
const { backend, setProperty, deleteProperty } = require('..');
const wasm = backend === 'wasm';

// Resizable ArrayBuffers and growable SharedArrayBuffers arrived in Node.js
// 20: before, a test that resizes one skips, with this reason.
const resizeSkip = typeof ArrayBuffer.prototype.resize === 'function' ? false : 'resizable ArrayBuffers (buffer.resize) need Node.js 20 or later';

const KEPT = new Set([
  'name', 'version', 'deprecated', 'dependencies', 'optionalDependencies', 'devDependencies',
  'bundleDependencies', 'bundledDependencies', 'peerDependencies', 'peerDependenciesMeta',
  'acceptDependencies', 'bin', 'directories', 'dist', 'engines', 'os', 'cpu', 'libc',
  '_hasShrinkwrap', 'hasInstallScript',
]);
const INSTALL = ['preinstall', 'install', 'postinstall'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
// Plain assignment would make a member named __proto__ a prototype.
const define = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });

// The abbreviated document done the JSON.parse way: what abbreviate() must
// equal, and what the benchmark measures it against.
function abbreviation(doc) {
  const out = {};
  if (isObject(doc) && typeof doc.name === 'string') out.name = doc.name;
  if (isObject(doc) && isObject(doc.time) && typeof doc.time.modified === 'string') out.modified = doc.time.modified;
  if (isObject(doc) && isObject(doc['dist-tags'])) out['dist-tags'] = doc['dist-tags'];
  out.versions = {};
  if (!isObject(doc) || !isObject(doc.versions)) return out;
  for (const [version, manifest] of Object.entries(doc.versions)) {
    const kept = {};
    if (isObject(manifest)) {
      for (const [k, v] of Object.entries(manifest)) if (KEPT.has(k)) define(kept, k, v);
      const { scripts } = manifest;
      if (!Object.hasOwn(manifest, 'hasInstallScript') && isObject(scripts) && INSTALL.some((s) => Object.hasOwn(scripts, s))) {
        kept.hasInstallScript = true;
      }
    }
    define(out.versions, version, kept);
  }
  return out;
}

abbreviation.kept = KEPT;

// The bytes with [start, end) cut out, and with it replaced by `insert`:
// the edits a set or delete position calls for.
function cut(bytes, { start, end }) {
  return Buffer.concat([bytes.subarray(0, start), bytes.subarray(end)]);
}

function splice(bytes, start, end, insert) {
  return Buffer.concat([bytes.subarray(0, start), Buffer.from(insert), bytes.subarray(end)]);
}

// The edits of an applyEdits list made one after another with setProperty
// and deleteProperty, a failure carrying the index of its edit: what
// applyEdits must equal.
function editsInOrder(bytes, edits) {
  let text = bytes;
  edits.forEach((edit, index) => {
    try {
      text = edit.delete ? deleteProperty(text, edit.keyPath) : setProperty(text, edit.keyPath, edit.value);
    } catch (error) {
      error.index = index;
      throw error;
    }
  });
  return text;
}

module.exports = {
  abbreviation, editsInOrder, backend, wasm, cut, detachingPath, fixtures, parseStrict, parses, prng, at, splice, throwsWith, resizeSkip,
};
