'use strict';

// Package.open(path): a document file, in the indexed form or plain JSON,
// read by positioned reads: the footer first, which says which it is, then
// the rest. The file is closed before open() returns; close() (or
// Symbol.dispose) lets go of the bytes.
const fs = require('fs');

const FOOTER = 32;
const MAGIC = 'PKGDOCIX';

function fileChanged(file) {
  const error = new Error(`The file ${file} ended before it was read whole: it changed while it was read`);
  error.code = 'InvalidArg';
  return error;
}

function readAt(fd, bytes, start, end, file) {
  for (let at = start; at < end;) {
    const n = fs.readSync(fd, bytes, at, end - at, at);
    if (n === 0) throw fileChanged(file);
    at += n;
  }
}

// Whether the bytes end in an index footer (checked further by fromIndexed).
function isIndexed(bytes) {
  return bytes.length >= FOOTER && Buffer.from(bytes.buffer, bytes.byteOffset + bytes.length - FOOTER, MAGIC.length).toString('latin1') === MAGIC;
}

function withOpen(Package) {
  function open(file) {
    const fd = fs.openSync(file, 'r');
    try {
      const { size } = fs.fstatSync(fd);
      const bytes = Buffer.allocUnsafe(size);
      const footer = size - FOOTER;
      if (footer >= 0) readAt(fd, bytes, footer, size, file);
      const indexed = footer >= 0 && isIndexed(bytes);
      readAt(fd, bytes, 0, indexed ? footer : size, file);
      return indexed ? Package.fromIndexed(bytes) : new Package(bytes);
    } finally {
      fs.closeSync(fd);
    }
  }
  Object.defineProperty(Package, 'open', { value: open, writable: true, configurable: true });
  return Package;
}

module.exports = { withOpen, isIndexed };
