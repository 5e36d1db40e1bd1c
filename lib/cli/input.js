'use strict';

// The command line's input: files, devices and standard input read whole,
// below the 4 GiB the module reads, and gzipped input unpacked up to a limit.
const fs = require('fs');
const zlib = require('zlib');
const { Package } = require('../../index.js');
const { isIndexed } = require('../open.js');

// The module reads texts shorter than 4 GiB: reading stops there, so that
// an endless input (a device, a pipe that never closes) ends in an error
// instead of filling memory.
const LIMIT = 2 ** 32;
const CHUNK = 1 << 30; // the most one read asks for
const { MAX_LENGTH } = require('buffer').constants;

function tooLarge(name) {
  return new Error(`${name} is 4 GiB or more; pkgdoc reads texts shorter than 4 GiB`);
}

// All of a file, device or FIFO opened by path, in blocking reads: a regular
// file into one buffer of its size (2 GiB and more too), anything else in
// growing chunks.
function readFd(fd, name, size) {
  if (size >= LIMIT) throw tooLarge(name);
  const chunks = [];
  let total = 0;
  let next = size > 0 ? size + 1 : 1 << 16; // one byte more finds the end at once
  for (;;) {
    const chunk = Buffer.allocUnsafe(Math.min(next, LIMIT - total, MAX_LENGTH));
    let filled = 0;
    while (filled < chunk.length) {
      const n = fs.readSync(fd, chunk, filled, Math.min(chunk.length - filled, CHUNK), null);
      if (n === 0) break;
      filled += n;
    }
    chunks.push(filled === chunk.length ? chunk : chunk.subarray(0, filled));
    total += filled;
    if (filled < chunk.length) break;
    if (total >= LIMIT) throw tooLarge(name);
    next = Math.min(total, CHUNK);
  }
  return chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, total);
}

async function readStream(stream, name) {
  const chunks = [];
  let total = 0;
  for await (const chunk of stream) {
    total += chunk.length;
    if (total >= LIMIT) {
      stream.destroy();
      throw tooLarge(name);
    }
    chunks.push(chunk);
  }
  return Buffer.concat(chunks, total);
}

// A file's bytes and what it was when they were read: `stat` tells a later
// look whether the file is still the one read. With `regular`, anything but
// a regular file is refused before a read could block (the open does not
// wait for a FIFO's writer).
function readFile(file, { regular = false } = {}) {
  let fd;
  try {
    fd = fs.openSync(file, regular ? fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0) : 'r');
    const stat = fs.fstatSync(fd, { bigint: true });
    if (regular && !stat.isFile()) throw new Error(`cannot write ${file}: --write replaces a regular file, and this is not one`);
    return { bytes: readFd(fd, file, Number(stat.size)), stat };
  } catch (error) {
    if (error.code === undefined) throw error;
    throw new Error(`cannot read ${file}: ${error.message}`);
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// Mirrors keep documents gzipped; such input is unpacked, up to the limit of
// --max-size. zlib inflates in chunks and stops at the first past the limit,
// so a small file that unpacks to gigabytes fails before it fills memory.
const GZIP = [0x1f, 0x8b];
const gzipped = new WeakSet();
const MAX_TEXT = Math.min(MAX_LENGTH, LIMIT - 1);
const DEFAULT_MAX_SIZE = 2 ** 30;

function unpack(bytes, name, maxSize) {
  if (bytes.length < 2 || bytes[0] !== GZIP[0] || bytes[1] !== GZIP[1]) return bytes;
  let text;
  try {
    text = zlib.gunzipSync(bytes, { maxOutputLength: maxSize });
  } catch (error) {
    if (error.code === 'ERR_BUFFER_TOO_LARGE') {
      throw new Error(`cannot read ${name}: it unpacks to more than ${maxSize} bytes (--max-size raises the limit)`);
    }
    throw new Error(`cannot read ${name}: not a whole gzip stream: ${error.message}`);
  }
  gzipped.add(text);
  return text;
}

// Caches keep documents in the indexed form: such input is read as the
// document it begins with, once its index checks.
const indexed = new WeakSet();
function unindex(bytes, name) {
  if (!isIndexed(bytes)) return bytes;
  let pkg;
  try {
    pkg = Package.fromIndexed(bytes);
  } catch (error) {
    throw new Error(`cannot read ${name}: ${error.message}`);
  }
  const text = Buffer.from(pkg.applyEdits([]));
  indexed.add(text);
  return text;
}

async function readDocument(file, options) {
  if (file === '-') return unindex(unpack(await readStream(process.stdin, 'standard input'), 'standard input', options.maxSize), 'standard input');
  return unindex(unpack(readFile(file).bytes, file, options.maxSize), file);
}

module.exports = { readFile, readDocument, unpack, unindex, gzipped, indexed, MAX_TEXT, DEFAULT_MAX_SIZE };
