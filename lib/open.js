'use strict';

// Package.open(path): a document file, in the indexed form or plain JSON,
// read by positioned reads. The footer comes first and says which it is.
// A plain or small file is read whole and closed at once. A large indexed
// file stays open: its index is read, then the document but for the inside
// of its versions, then each manifest a pick answers with, as it is asked
// for (the native build; the WebAssembly build copies the bytes into its
// memory, so there the file is read whole). close() or Symbol.dispose
// closes it; so does collecting a Package that was never closed.
const fs = require('fs');

const FOOTER = 32;
const MAGIC = 'PKGDOCIX';
// Below this, one read of the whole file costs less than reading by parts.
const READ_WHOLE = 1 << 16;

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

function withOpen(Package, { lazy }) {
  const files = new WeakMap();
  const unclosed = new FinalizationRegistry((fd) => {
    try {
      fs.closeSync(fd);
    } catch {
      // Closed already.
    }
  });

  function open(file) {
    const fd = fs.openSync(file, 'r');
    let kept = false;
    try {
      const { size } = fs.fstatSync(fd);
      const footer = size - FOOTER;
      // Not filled: the module reads no byte of it before it is read in.
      const bytes = Buffer.allocUnsafe(size);
      if (footer >= 0) readAt(fd, bytes, footer, size, file);
      if (!isIndexed(bytes)) {
        readAt(fd, bytes, 0, size, file);
        return new Package(bytes);
      }
      const documentLength = bytes.readUInt32LE(footer + 16);
      if (!lazy || size <= READ_WHOLE || documentLength > footer) {
        readAt(fd, bytes, 0, footer, file);
        return Package.fromIndexed(bytes);
      }
      readAt(fd, bytes, documentLength, footer, file);
      const pkg = Package.fromIndexed(bytes, (start, end) => readAt(fd, bytes, start, end, file));
      files.set(pkg, fd);
      unclosed.register(pkg, fd, pkg);
      kept = true;
      return pkg;
    } finally {
      if (!kept) fs.closeSync(fd);
    }
  }
  Object.defineProperty(Package, 'open', { value: open, writable: true, configurable: true });

  // Releasing a Package closes its file too.
  for (const key of ['close', typeof Symbol.dispose === 'symbol' ? Symbol.dispose : undefined]) {
    const descriptor = key && Object.getOwnPropertyDescriptor(Package.prototype, key);
    if (!descriptor) continue;
    const release = descriptor.value;
    descriptor.value = {
      [key]() {
        const result = release.call(this);
        const fd = files.get(this);
        if (fd !== undefined) {
          files.delete(this);
          unclosed.unregister(this);
          fs.closeSync(fd);
        }
        return result;
      },
    }[key];
    Object.defineProperty(Package.prototype, key, descriptor);
  }
  return Package;
}

module.exports = { withOpen, isIndexed };
