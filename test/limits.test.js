'use strict';

// Texts of 4 GiB or more: their offsets do not fit in 32 bits, so every
// entry point refuses them as construction does. The buffer is allocated
// zeroed and only its first and last bytes are written, so the host hands
// out untouched pages and the test costs little memory where it runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  Package,
  getIn,
  hasIn,
  setProperty,
  deleteProperty,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
} = require('..');
const { throwsWith, wasm } = require('./helpers');

const FOUR_GIB = 2 ** 32;
const bin = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
const example = path.join(__dirname, '..', 'examples', 'chalk.json');

// The reads of 2 and 4 GiB below take turns with those of every other suite
// on this machine (CI runs several at once), through a lock directory in the
// temporary directory, so that they do not run it out of memory together.
// A lock whose process is gone is taken over.
async function takeTurn(t) {
  const lock = path.join(os.tmpdir(), 'pkgdoc-limits.lock');
  const owner = path.join(lock, 'pid');
  for (;;) {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(owner, String(process.pid));
      t.after(() => fs.rmSync(lock, { recursive: true, force: true }));
      return;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    let pid = 0;
    try {
      pid = Number(fs.readFileSync(owner, 'utf8'));
      process.kill(pid, 0);
    } catch (error) {
      // No process of that id (a pid file not written yet reads as 0: wait).
      if (pid !== 0 && error.code === 'ESRCH') fs.rmSync(lock, { recursive: true, force: true });
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

function run(args) {
  const r = spawnSync(process.execPath, [bin, ...args], { input: '' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

function allocate(t) {
  try {
    return Buffer.alloc(FOUR_GIB);
  } catch (error) {
    t.skip(`a buffer of 4 GiB cannot be allocated here (${error.message}); the limit is not tested`);
    return null;
  }
}

test('every entry point refuses a text of 4 GiB with InvalidArg', (t) => {
  const big = allocate(t);
  if (!big) return;
  // The report's text: a string that runs to the last byte.
  big.write('{"a":"', 0, 'latin1');
  big[FOUR_GIB - 1] = 0x22;
  const message = `Only support JSON less than 4 GB, the input JSON is too large here, len is ${FOUR_GIB}`;
  const calls = {
    'new Package': () => new Package(big),
    getIn: () => getIn(big, ['a']),
    hasIn: () => hasIn(big, ['a']),
    detectSetPropertyPosition: () => detectSetPropertyPosition(big, ['a']),
    detectDeletePropertyPosition: () => detectDeletePropertyPosition(big, ['a']),
    setProperty: () => setProperty(big, ['a'], '1'),
    deleteProperty: () => deleteProperty(big, ['a']),
  };
  for (const [name, call] of Object.entries(calls)) {
    assert.ok(throwsWith(assert, call, 'InvalidArg', message), name);
  }
  // One byte less is a text like any other; the lookup reads no further
  // than the value it locates. WebAssembly: its memory (4 GiB for
  // everything) cannot hold a copy, so memory runs out.
  const under = big.subarray(0, FOUR_GIB - 1);
  under.write('{"a":1,', 0, 'latin1');
  if (wasm) {
    throwsWith(assert, () => getIn(under, ['a']), 'GenericFailure', 'Out of memory');
    return;
  }
  assert.deepEqual(getIn(under, ['a']), { start: 5, end: 6 });
  assert.equal(hasIn(under, ['a']), true);
  // An edit whose result would reach the limit is refused before the copy.
  throwsWith(assert, () => setProperty(under, ['a'], '22'), 'InvalidArg', `The edited text would be ${FOUR_GIB} bytes, 4 GiB or more`);
});

// Reads stop at the module's limit; a file of 2 GiB or more is read. The
// large files are sparse, so they cost no disk; reading them costs memory.
test('input is read up to 4 GiB: larger files refused unread, endless input stopped, 2 GiB files read', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-limits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const huge = path.join(dir, 'huge.json');
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 2 ** 32);
  const refused = (name) => `pkgdoc: ${name} is 4 GiB or more; pkgdoc reads texts shorter than 4 GiB\n`;
  for (const command of [['get', huge, 'a'], ['meta', huge], ['diff', huge, '-'], ['set', huge, 'a', '1']]) {
    const r = run(command);
    assert.equal(r.status, 1, command.join(' '));
    assert.equal(r.stderr, refused(huge));
  }
  // The version list of diff is bounded too.
  const versions = run(['diff', example, huge]);
  assert.equal(versions.stderr, refused(huge));

  await takeTurn(t);
  const free = os.freemem() / 2 ** 30;
  if (free < 4) {
    t.diagnostic(`skipped the reads of 2 and 4 GiB: ${free.toFixed(1)} GiB of memory free`);
    return;
  }
  const large = path.join(dir, 'large.json');
  const fd = fs.openSync(large, 'w');
  fs.writeSync(fd, '{"a":1,');
  fs.closeSync(fd);
  fs.truncateSync(large, 2 ** 31 + 16);
  const read = run(['get', large, 'a']);
  assert.equal(read.stderr, '');
  assert.equal(read.stdout.toString(), '1\n');

  if (free < 6 || !fs.existsSync('/dev/zero')) {
    t.diagnostic(`skipped the endless inputs: ${free.toFixed(1)} GiB of memory free, /dev/zero ${fs.existsSync('/dev/zero') ? 'present' : 'absent'}`);
    return;
  }
  const endless = async (args, stdin) => {
    const child = spawn(process.execPath, [bin, ...args], { stdio: [stdin ?? 'ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const status = await new Promise((resolve) => child.on('close', resolve));
    return { status, stderr };
  };
  assert.deepEqual(await endless(['meta', '/dev/zero']), { status: 1, stderr: refused('/dev/zero') });
  // A pipe that never ends, as from `yes`.
  const source = spawn(process.execPath, ['-e', "const b = Buffer.alloc(1 << 20, '{'); const w = () => { while (process.stdout.write(b)); process.stdout.once('drain', w); }; w(); process.stdout.on('error', () => process.exit(0));"], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => source.kill());
  assert.deepEqual(await endless(['set', '-', 'a', '1'], source.stdout), { status: 1, stderr: refused('standard input') });
});
