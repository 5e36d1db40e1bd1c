'use strict';

// The buffer behind the bytes: transferred, detached, shrunk, grown or
// resized to zero before, between and during calls. Nothing may read outside
// the live bytes: the four functions must answer exactly as they do over a
// copy of the bytes as they are after the change (no JavaScript runs after
// the bytes are read), and a Package whose view changed answers as before or
// throws that its buffer is gone. The WebAssembly build differs by design:
// it copies the bytes when a call begins and a Package keeps its own copy,
// so a change while a key path is read, or after construction, reaches
// neither; the tests below say where.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker, MessageChannel } = require('worker_threads');
const pkgdoc = require('..');
const { prng, wasm, resizeSkip } = require('./helpers');

const { Package } = pkgdoc;
const DOC = Buffer.from(
  '{"name":"life","readme":"# r","dist-tags":{"latest":"1.0.0"},"maintainers":[{"name":"m"}],' +
    '"time":{"1.0.0":"t"},"versions":{"0.9.0":{},"1.0.0":{"name":"life","version":"1.0.0"}}}',
);
const GONE = /^The bytes of this Package are gone: its buffer was detached, transferred or resized/;
// close() is the release of the bytes, not a reader of them.
const MEMBERS = Object.getOwnPropertyNames(Package.prototype).filter((n) => n !== 'constructor' && n !== 'close');

function outcome(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    assert.ok(e instanceof Error, `threw ${e}`);
    return { error: e.message, code: e.code };
  }
}

function readMember(pkg, name, arg) {
  const d = Object.getOwnPropertyDescriptor(Package.prototype, name);
  if (d.get) return d.get.call(pkg);
  const fallback =
    { diff: ['0.9.0'], getVersion: '1.0.0', manifest: '1.0.0', pickManifest: 'latest', applyEdits: [{ keyPath: ['dist-tags', 'latest'], value: '"9.9.9"' }] }[name] ??
    ['dist-tags', 'latest'];
  return d.value.call(pkg, arg ?? fallback);
}

const allMembers = (pkg) => Object.fromEntries(MEMBERS.map((n) => [n, outcome(() => readMember(pkg, n))]));

// Views holding DOC, each with the changes its buffer allows. `after` says
// what a Package made before the change must do afterwards: 'gone' (every
// member throws that the buffer is gone), 'same' (the answers of before), or
// 'any' (the view kept its place and length but not its bytes: answers or
// Errors, nothing more can be said).
function scenarios() {
  const plain = () => {
    const view = new Uint8Array(DOC.length);
    view.set(DOC);
    return view;
  };
  const resizable = (tracking, offset = 0) => () => {
    const buffer = new ArrayBuffer(offset + DOC.length, { maxByteLength: 4 * DOC.length });
    const view = tracking ? new Uint8Array(buffer, offset) : new Uint8Array(buffer, offset, DOC.length);
    view.set(DOC);
    return view;
  };
  const growable = (tracking) => () => {
    const buffer = new SharedArrayBuffer(DOC.length, { maxByteLength: 4 * DOC.length });
    const view = tracking ? new Uint8Array(buffer) : new Uint8Array(buffer, 0, DOC.length);
    view.set(DOC);
    return view;
  };
  const n = DOC.length;
  const list = [
    ['unchanged', plain, () => {}, 'same'],
    ['structuredClone with transfer', plain, (v) => structuredClone(v.buffer, { transfer: [v.buffer] }), 'gone'],
    ['MessagePort transfer', plain, (v) => {
      const { port1, port2 } = new MessageChannel();
      port1.postMessage(v.buffer, [v.buffer]);
      port1.close();
      port2.close();
    }, 'gone'],
  ];
  // Resizable and growable buffers, where the host has them.
  if (!resizeSkip) {
    list.push(
      ['length-tracking view, buffer shrunk', resizable(true), (v) => v.buffer.resize(n >> 1), 'gone'],
      ['length-tracking view, buffer grown', resizable(true), (v) => v.buffer.resize(2 * n), 'gone'],
      ['length-tracking view, buffer resized to zero', resizable(true), (v) => v.buffer.resize(0), 'gone'],
      ['length-tracking view, buffer shrunk and grown back', resizable(true), (v) => {
        v.buffer.resize(10);
        v.buffer.resize(n);
      }, 'any'],
      ['fixed-length view, buffer shrunk under it', resizable(false), (v) => v.buffer.resize(n - 1), 'gone'],
      ['fixed-length view, buffer grown', resizable(false), (v) => v.buffer.resize(3 * n), 'same'],
      ['fixed-length view, buffer resized to zero', resizable(false), (v) => v.buffer.resize(0), 'gone'],
      ['offset fixed-length view, buffer cut into it', resizable(false, 8), (v) => v.buffer.resize(8 + (n >> 1)), 'gone'],
      ['offset length-tracking view, buffer cut to its start', resizable(true, 8), (v) => v.buffer.resize(8), 'gone'],
      ['length-tracking view of a growable SharedArrayBuffer, grown', growable(true), (v) => v.buffer.grow(2 * n), 'gone'],
      ['fixed-length view of a growable SharedArrayBuffer, grown', growable(false), (v) => v.buffer.grow(2 * n), 'same'],
    );
  }
  if (typeof ArrayBuffer.prototype.transfer === 'function') {
    list.push(['ArrayBuffer.prototype.transfer', plain, (v) => v.buffer.transfer(), 'gone']);
    list.push(['ArrayBuffer.prototype.transferToFixedLength', plain, (v) => v.buffer.transferToFixedLength(), 'gone']);
    if (!resizeSkip) list.push(['transfer of a resizable buffer', resizable(true), (v) => v.buffer.transfer(2 * n), 'gone']);
  }
  return list;
}

// The four functions with their key paths; the oracle runs the same call on
// a copy of the live bytes.
const FUNCTIONS = [
  ['getIn', ['versions', '1.0.0']],
  ['hasIn', ['readme']],
  ['detectSetPropertyPosition', ['dist-tags', 'beta']],
  ['detectDeletePropertyPosition', ['maintainers']],
];
// The live bytes of a view: none once detached or out of bounds. Copied by
// the host (structuredClone), since optimised JavaScript can read a stale
// length of a view whose buffer was detached.
function copy(view) {
  try {
    return new Uint8Array(structuredClone(view));
  } catch {
    return new Uint8Array(0);
  }
}

// A key path whose element `at` runs `change` when it is read.
function changingPath(keys, at, change) {
  const path = [...keys];
  Object.defineProperty(path, at, {
    get() {
      change();
      return keys[at];
    },
  });
  return path;
}

test('the functions over a view changed before the call read only the live bytes', () => {
  for (const [label, make, change] of scenarios()) {
    for (const [name, keys] of FUNCTIONS) {
      const view = make();
      change(view);
      assert.deepEqual(outcome(() => pkgdoc[name](view, keys)), outcome(() => pkgdoc[name](copy(view), keys)), `${label}: ${name}`);
    }
  }
});

test('the functions over a view changed while the key path is read read only the live bytes', () => {
  for (const [label, make, change] of scenarios()) {
    for (const [name, keys] of FUNCTIONS) {
      for (let at = 0; at < keys.length; at++) {
        const view = make();
        // WebAssembly: the bytes as they were when the call began.
        const before = copy(view);
        const got = outcome(() => pkgdoc[name](view, changingPath(keys, at, () => change(view))));
        const live = wasm ? before : copy(view);
        assert.deepEqual(got, outcome(() => pkgdoc[name](live, keys)), `${label}: ${name}, element ${at}`);
      }
    }
  }
});

test('a Package over a view changed before construction sees only the live bytes', () => {
  for (const [label, make, change] of scenarios()) {
    const view = make();
    change(view);
    const live = copy(view);
    const made = outcome(() => new Package(view));
    const oracle = outcome(() => new Package(live));
    assert.deepEqual(Object.keys(made), Object.keys(oracle), label);
    if (made.error) {
      assert.deepEqual(made, oracle, label);
    } else {
      assert.deepEqual(allMembers(made.value), allMembers(oracle.value), label);
    }
  }
});

function assertAfter(label, expected, before, after, names = MEMBERS) {
  for (const name of names) {
    const got = after[name];
    if (expected === 'same') {
      assert.deepEqual(got, before[name], `${label}: ${name}`);
    } else if (expected === 'gone') {
      assert.equal(got.code, 'InvalidArg', `${label}: ${name} gave ${JSON.stringify(got)}`);
      assert.match(got.error, GONE, `${label}: ${name}`);
    } else {
      assert.ok('value' in got || typeof got.error === 'string', `${label}: ${name}`);
    }
  }
}

// WebAssembly: a Package answers from its own copy, always as before.
const afterChange = (expected) => (wasm ? 'same' : expected);

test('a Package whose view changed between calls answers as before or says its buffer is gone', () => {
  for (const [label, make, change, scenario] of scenarios()) {
    const expected = afterChange(scenario);
    const view = make();
    const pkg = new Package(view);
    const before = allMembers(pkg);
    for (const name of MEMBERS) assert.ok('value' in before[name], `${label}: ${name} before the change`);
    change(view);
    assertAfter(label, expected, before, allMembers(pkg));
    // And again: nothing about the failure sticks or heals.
    assertAfter(label, expected, before, allMembers(pkg));
  }
});

test('a Package whose view changes while its argument is read: the bytes are read after it', () => {
  for (const [label, make, change, scenario] of scenarios()) {
    const expected = afterChange(scenario);
    for (const [name, keys] of [['getInPosition', ['versions', '1.0.0']], ['diff', ['0.9.0', '2.0.0']]]) {
      for (let at = 0; at < keys.length; at++) {
        const view = make();
        const pkg = new Package(view);
        const before = { [name]: outcome(() => readMember(pkg, name, keys)) };
        const during = { [name]: outcome(() => readMember(pkg, name, changingPath(keys, at, () => change(view)))) };
        assertAfter(`${label}: ${name}, element ${at}`, expected, before, during, [name]);
      }
    }
  }
});

test('zero-length views and views that end early show no byte beyond their end', () => {
  const buffer = new ArrayBuffer(DOC.length, { maxByteLength: 2 * DOC.length });
  new Uint8Array(buffer).set(DOC);
  const views = [
    new Uint8Array(0),
    new Uint8Array(buffer, DOC.length),
    DOC.subarray(DOC.length),
    DOC.subarray(3, 3),
    ...[1, 2, 9, 20, DOC.length - 1].map((k) => DOC.subarray(0, k)),
    new Uint8Array(buffer, 0, 12),
  ];
  for (const view of views) {
    const label = `[${view.byteOffset}, +${view.length})`;
    for (const [name, keys] of FUNCTIONS) {
      assert.deepEqual(outcome(() => pkgdoc[name](view, keys)), outcome(() => pkgdoc[name](copy(view), keys)), `${label}: ${name}`);
    }
    const made = outcome(() => new Package(view));
    assert.deepEqual(made, outcome(() => new Package(copy(view))), label);
    assert.equal(made.code, 'InvalidArg', label);
  }
  // The empty text is the end of the input at line 1, column 1.
  assert.equal(outcome(() => pkgdoc.getIn(new Uint8Array(0), ['a'])).error, 'EOF while parsing at line 1 column 1\n\n\t\n\t^\n');
});

test('bytes changed in place after construction: every member answers or throws an Error', () => {
  const rand = prng(7);
  const alphabet = Buffer.from('{}[]":,\\ \n0123456789-+.eEtrufalsn\x00\x1f\x7f\xc3\xa9\xff');
  for (let round = 0; round < 400; round++) {
    const view = new Uint8Array(DOC);
    const pkg = new Package(view);
    const changes = 1 + rand.int(8);
    for (let i = 0; i < changes; i++) view[rand.int(view.length)] = alphabet[rand.int(alphabet.length)];
    if (rand() < 0.2) view.fill(0x5b, rand.int(view.length)); // a run of '['
    for (const name of MEMBERS) outcome(() => readMember(pkg, name));
  }
});

test('bytes changed to end right after a colon: no member reads past the end', () => {
  // Each document ends at a member's value; blanking that value and the
  // closing brace leaves the colon last, with nothing readable after it.
  for (const key of ['name', 'readme', 'dist-tags', 'time', 'maintainers', 'repository', 'versions']) {
    const text = Buffer.from(`{"x":1,"${key}":12}`);
    const view = new Uint8Array(text.length);
    view.set(text);
    const pkg = new Package(view);
    view.fill(0x20, text.length - 3);
    for (const name of MEMBERS) outcome(() => readMember(pkg, name));
  }
});

test('a buffer transferred to a worker: the worker reads it, the Package left behind is gone', async () => {
  const view = new Uint8Array(DOC);
  const pkg = new Package(view);
  const expected = { span: pkgdoc.getIn(view, ['name']), name: pkg.name, meta: pkg.getMetaInfo() };
  const code = `
    const { parentPort, workerData } = require('worker_threads');
    const { Package, getIn } = require(workerData);
    parentPort.once('message', (buffer) => {
      const view = new Uint8Array(buffer);
      const pkg = new Package(view);
      parentPort.postMessage({ span: getIn(view, ['name']), name: pkg.name, meta: pkg.getMetaInfo() });
    });`;
  const worker = new Worker(code, { eval: true, workerData: require.resolve('..') });
  const reply = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  worker.postMessage(view.buffer, [view.buffer]);
  assert.equal(view.byteLength, 0);
  for (const name of MEMBERS) {
    const got = outcome(() => readMember(pkg, name));
    // WebAssembly: the Package left behind reads its own copy.
    if (wasm) assert.ok('value' in got, name);
    else assert.match(got.error, GONE, name);
  }
  if (wasm) assert.equal(pkg.name, 'life');
  assert.deepEqual(await reply, expected);
  await worker.terminate();
});
