'use strict';

// Writes JSON texts with randomly escaped strings and random whitespace, so
// that tests can check decoding and spans against JSON.parse.
const WS = [' ', '\t', '\n', '\r'];

function hex4(unit) {
  return '\\u' + unit.toString(16).padStart(4, '0');
}

// A JSON string literal for `text` (well-formed UTF-16), each character
// written raw, as a short escape, or as \u escapes at random.
function writeString(text, rnd) {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    const short = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t', '/': '\\/' }[ch];
    const mustEscape = code < 0x20 || ch === '"' || ch === '\\';
    const r = rnd();
    if (!mustEscape && r < 0.7) out += ch;
    else if (short && r < 0.85) out += short;
    else for (let i = 0; i < ch.length; i++) out += hex4(ch.charCodeAt(i));
  }
  return out + '"';
}

function ws(rnd) {
  let out = '';
  while (rnd() < 0.3) out += rnd.pick(WS);
  return out;
}

// Writes `value`; objects may be given as [['key', value], ...] lists (kind
// 'members') so that duplicate keys can be written, and numbers as their
// text ({ raw: '1e400' }) so that any number text can be.
function write(value, rnd) {
  if (value && value.raw !== undefined) return value.raw;
  if (value && value.members) {
    if (value.members.length === 0) return '{' + ws(rnd) + '}';
    const parts = value.members.map(([k, v]) => ws(rnd) + writeString(k, rnd) + ws(rnd) + ':' + ws(rnd) + write(v, rnd) + ws(rnd));
    return '{' + parts.join(',') + '}';
  }
  if (typeof value === 'string') return writeString(value, rnd);
  if (Array.isArray(value)) return '[' + ws(rnd) + value.map((v) => write(v, rnd)).join(ws(rnd) + ',' + ws(rnd)) + ws(rnd) + ']';
  if (value && typeof value === 'object')
    return write({ members: Object.entries(value) }, rnd);
  return JSON.stringify(value);
}

const ALPHABET = ['a', 'b', '1', '.', '-', '"', '\\', '/', '\n', '\t', '\u0001', 'é', '–', '日', '😀', ' '];

function randomText(rnd, maxLength = 6) {
  let out = '';
  const n = rnd.int(maxLength + 1);
  for (let i = 0; i < n; i++) out += rnd.pick(ALPHABET);
  return out;
}

module.exports = { write, writeString, ws, randomText };
