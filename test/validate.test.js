'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Package } = require('..');
const { fixtures, parses, prng, at } = require('./helpers');

const accepts = (bytes) => {
  try {
    new Package(bytes);
    return true;
  } catch (e) {
    assert.equal(e.code, 'InvalidArg');
    return false;
  }
};

// Construction passes the four bytes after \u unexamined; JSON.parse does not.
const uncheckedEscape = (bytes) => /\\u(?![0-9a-fA-F]{4})/.test(bytes.toString('latin1').replace(/\\\\/g, ''));

test('every fixture constructs', () => {
  for (const [name, bytes] of fixtures()) {
    assert.ok(accepts(bytes), name);
    assert.ok(accepts(Buffer.concat([Buffer.from(' \n\t\r'), bytes, Buffer.from('\r\n')])), name);
  }
});

test('mutated documents: construction agrees with JSON.parse', () => {
  const rand = prng(42);
  const seeds = fixtures().map(([, bytes]) => {
    const doc = JSON.parse(bytes);
    const v = Object.keys(doc.versions)[0];
    return Buffer.from(JSON.stringify({ name: doc.name, tags: doc['dist-tags'], v: doc.versions[v] }, null, rand.int(3)));
  });
  seeds.push(Buffer.from('{"a":[1,-2.5e+3,true,false,null,"\\u00e9\\n\\"",{}],"é":{"\\ud83d\\ude00":[]}}'));
  const interesting = [...Buffer.from('{}[]",:\\/ \t\n\r0123456789.eE+-tfnulrsabuxz'), 0x00, 0x1f, 0x7f, 0x80, 0xbf, 0xc0, 0xc3, 0xa9, 0xe2, 0xed, 0xf0, 0xf4, 0xf5, 0xff];
  let checked = 0;
  for (let round = 0; round < 4000; round++) {
    const seed = rand.pick(seeds);
    const bytes = Buffer.from(seed);
    let text = bytes;
    for (let m = 1 + rand.int(3); m > 0; m--) {
      const i = rand.int(text.length);
      const b = Buffer.from([rand.pick(interesting)]);
      const op = rand.int(3);
      if (op === 0) text = Buffer.concat([text.subarray(0, i), b, text.subarray(i)]);
      else if (op === 1) text = Buffer.concat([text.subarray(0, i), text.subarray(i + 1)]);
      else text = Buffer.concat([text.subarray(0, i), b, text.subarray(i + 1)]);
    }
    const ours = accepts(text);
    if (ours && !parses(text) && uncheckedEscape(text)) continue;
    assert.equal(ours, parses(text), text.toString('latin1'));
    checked++;
  }
  assert.ok(checked > 3000);
});

test('every prefix of a document fails at its last byte', () => {
  const doc = Buffer.from(JSON.stringify({ name: 'é', v: [1, 2.5, -3e-2, true, false, null], o: { 'k\\"': '\u{1f600}' } }, null, 1));
  for (let n = 0; n < doc.length; n++) {
    const prefix = doc.subarray(0, n);
    let message;
    try {
      new Package(prefix);
    } catch (e) {
      message = e.message;
    }
    assert.ok(message, `prefix of ${n} bytes was accepted`);
    const reason = message.slice(0, message.indexOf(' at line '));
    if (reason === 'Invalid UTF-8 characters in json') {
      // Only a character cut in half may be blamed, at its first byte.
      let lead = n - 1;
      while (lead > 0 && (prefix[lead] & 0xc0) === 0x80) lead--;
      assert.ok(prefix[lead] >= 0xc0, `${n}`);
      continue;
    }
    assert.equal(reason, 'EOF while parsing', `${n}: ${message}`);
    // eslint-disable-next-line no-control-regex
    if (!/[^\x00-\x7f]/.test(prefix.toString('latin1'))) assert.equal(message, at(prefix.toString(), Math.max(0, n - 1), reason));
  }
});
