'use strict';

// The part of Node.js's Buffer that lib/edit.js, lib/apply.js and emnapi
// use, for browsers: a Uint8Array with UTF-8 and Latin-1 text. Every Buffer
// result (setProperty, abbreviate, transform and the rest) is of this class
// there.
const encoder = new TextEncoder();
const decoder = new TextDecoder();

class Buffer extends Uint8Array {
  static from(value, offset, length) {
    if (typeof value === 'string') {
      const bytes = encoder.encode(value);
      return new Buffer(bytes.buffer, bytes.byteOffset, bytes.length);
    }
    if (value instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && value instanceof SharedArrayBuffer)) {
      const start = offset ?? 0;
      return new Buffer(value, start, length ?? value.byteLength - start);
    }
    return Buffer.copy(value);
  }

  static copy(bytes) {
    const out = new Buffer(bytes.length);
    out.set(bytes);
    return out;
  }

  static concat(list) {
    const out = new Buffer(list.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of list) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  static allocUnsafe(size) {
    return new Buffer(size);
  }

  static byteLength(text) {
    return encoder.encode(text).length;
  }

  static isBuffer(value) {
    return value instanceof Buffer;
  }

  toString(encoding = 'utf8', start = 0, end = this.length) {
    const bytes = this.subarray(start, end);
    if (encoding !== 'latin1') return decoder.decode(bytes);
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return text;
  }

  // The UTF-8 of `text` at `offset`: the number of bytes written.
  write(text, offset = 0) {
    return encoder.encodeInto(text, this.subarray(offset)).written;
  }

  writeUInt32LE(value, offset = 0) {
    new DataView(this.buffer, this.byteOffset, this.length).setUint32(offset, value, true);
    return offset + 4;
  }

  equals(other) {
    return this.length === other.length && this.every((byte, i) => byte === other[i]);
  }
}

module.exports = { Buffer };
