'use strict';

// What the command line writes, and how it shows on a terminal. A document
// can hold escape sequences (a window title, a clear screen, a clipboard
// write): on a terminal every control character and bidirectional override
// is shown as a \uXXXX escape, inside JSON strings a valid escape of the
// same character. To a pipe or a file the bytes go out as they are.

// C0 but tab and line feed, a carriage return not ending a line, DEL, C1,
// and the characters that reorder text (embeddings, overrides, isolates
// and the marks).
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]|\r(?!\n)/g;

const escape = (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;

// `text` as a terminal shows it safely. Bytes are decoded first, a byte
// that is not UTF-8 shown as U+FFFD: a terminal reading UTF-8 sees only
// characters, never a lone C1 byte.
function shown(text) {
  const string = typeof text === 'string' ? text : Buffer.from(text.buffer, text.byteOffset, text.length).toString('utf8');
  return string.replace(CONTROLS, escape);
}

// Colour on a terminal only, and never with NO_COLOR set (to anything but
// an empty string).
const colours = (stream) => Boolean(stream.isTTY) && !process.env.NO_COLOR;

// A piece of output in a colour (an SGR code), when the stream has colours.
class Painted {
  constructor(code, text) {
    this.code = code;
    this.text = text;
  }
}

const paint = (code, text) => new Painted(code, text);

// Writes the pieces (strings, bytes or painted text) to `stream`: as they
// are to a pipe or file, shown safely to a terminal.
function write(stream, ...pieces) {
  if (!stream.isTTY) {
    const plain = pieces.map((p) => (p instanceof Painted ? p.text : p));
    stream.write(plain.length === 1 ? plain[0] : Buffer.concat(plain.map((p) => (typeof p === 'string' ? Buffer.from(p) : p))));
    return;
  }
  const colour = colours(stream);
  stream.write(
    pieces
      .map((p) => {
        if (!(p instanceof Painted)) return shown(p);
        return colour ? `\x1b[${p.code}m${shown(p.text)}\x1b[0m` : shown(p.text);
      })
      .join(''),
  );
}

module.exports = { write, paint, shown };
