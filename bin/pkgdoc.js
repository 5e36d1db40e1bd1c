#!/usr/bin/env node
'use strict';

// pkgdoc on the command line: the module's questions and edits over files.
// Exit codes: 0 done, 1 the document or a file failed, 2 the command line is wrong.

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { Package, getIn, setProperty, deleteProperty, applyEdits } = require('../index.js');
const { checkValue } = require('../lib/edit.js');

const HELP = `Usage: pkgdoc <command> [options] <file> [arguments]

Reads an npm package document (or any JSON text, for get, set, delete and
edit) from <file>, or from standard input when <file> is -. Gzipped input
(a .json.gz file, say) is recognised by its first bytes and unpacked.

Commands:
  meta <file>                      Print the document's summary as JSON: name,
                                   description, readme, repository,
                                   maintainers, distTags, time, isUnpublished
                                   and versionKeys.
  abbreviate <file>                Print the abbreviated document that npm
                                   clients ask for at install time: name,
                                   modified, dist-tags, and of each version
                                   only what installing needs, as compact JSON.
  get <file> <key>...              Print the raw JSON text of the value at the
                                   key path, exactly as it is in the file.
      --span                       Print its byte span {"start","end"} instead.
      -r, --raw                    Print a string value decoded, without quotes
                                   (other values as they are).
  diff <file> <versions-file|->    Compare the document's versions with those
                                   in <versions-file> (one version per line,
                                   or a JSON array of strings) and print the
                                   added versions, each with the byte span of
                                   its manifest, and the removed ones.
  set <file> <key>... <json>       Set the member at the key path to the JSON
                                   value <json>, adding it when missing.
  delete <file> <key>...           Remove the member at the key path, with
                                   one comma next to it. A missing member
                                   leaves the text as it is.
  edit <file> (--set <key>... <json> | --delete <key>...)...
                                   Make several edits at once, in the order
                                   given, each as set or delete would; the
                                   text is copied once. In edit, --set and
                                   --delete always start an edit.

Options:
  --write      set, delete and edit: replace <file> instead of printing the
               result. The new text goes to a temporary file in the same
               directory, is flushed to disk and renamed over <file>, so
               <file> holds either the old text or the new one, never a part.
               A gzipped <file> is written back gzipped. Other hard links
               keep the old text; the directory must be writable.
               pkgdoc processes writing one file take turns through a lock
               file beside it (.<name>.lock), and each edits the text as the
               previous one left it, so no edit is lost. A lock left by a
               process that no longer runs on this host is taken over; one
               held for more than a minute is an error. A program other than
               pkgdoc that changes <file> meanwhile is noticed before the
               rename: the edit is made again on its text, and after five
               such changes pkgdoc fails and leaves <file> as it found it.
  --max-size <bytes>
               The most a gzipped input may unpack to (1073741824, 1 GiB, by
               default). Unpacking stops there with an error.
  --span       get: print the span instead of the text.
  -r, --raw    get: print a string decoded.
  --           Ends the options: later arguments starting with - are keys.
  -h, --help   Print this help.
  --version    Print the version.

Keys are member names; there are no array indices ("0" names a member 0).
get, set and delete read the text only as far as the key path needs; meta
and diff check the whole document first.
Byte spans are offsets into the file (into the unpacked text, for a gzipped
file), end exclusive. set, delete and edit change only the bytes of the
edits: formatting and key order elsewhere stay as they are.

Exit status: 0 on success, 1 when a file cannot be read or written, the
text does not read, or get finds no value; 2 for a wrong command line.

Examples:
  pkgdoc meta chalk.json
  pkgdoc get chalk.json dist-tags latest
  pkgdoc get -r chalk.json.gz description
  pkgdoc abbreviate chalk.json.gz > chalk.install.json
  pkgdoc get --span chalk.json versions 5.0.0
  printf '5.0.0\\n5.0.1\\n' | pkgdoc diff chalk.json -
  pkgdoc set --write chalk.json dist-tags next '"6.1.0-rc.1"'
  pkgdoc delete - readme < chalk.json > chalk-without-readme.json
  pkgdoc edit --write chalk.json --set dist-tags latest '"6.1.0"' \\
    --set time modified '"2026-12-24T00:00:00.000Z"' --delete dist-tags next
`;

class UsageError extends Error {}

const COMMANDS = {
  meta: { min: 1, max: 1, run: meta },
  abbreviate: { min: 1, max: 1, run: abbreviate },
  get: { min: 2, max: Infinity, run: get, options: ['span', 'raw'] },
  diff: { min: 2, max: 2, run: diff },
  set: { min: 3, max: Infinity, run: set, options: ['write'] },
  delete: { min: 2, max: Infinity, run: remove, options: ['write'] },
  edit: { min: 2, max: Infinity, run: edit, options: ['write'] },
};

const SYNOPSIS = {
  meta: 'meta <file>',
  abbreviate: 'abbreviate <file>',
  get: 'get [--span | -r] <file> <key>...',
  diff: 'diff <file> <versions-file|->',
  set: 'set [--write] <file> <key>... <json>',
  delete: 'delete [--write] <file> <key>...',
  edit: 'edit [--write] <file> (--set <key>... <json> | --delete <key>...)...',
};

// In edit, the arguments that start an edit.
const SET = Symbol('--set');
const DELETE = Symbol('--delete');

function parseArgs(argv) {
  const options = { help: false, version: false, span: false, write: false, raw: false, maxSize: DEFAULT_MAX_SIZE };
  const positional = [];
  let rest = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (positional[0] === 'edit' && (arg === '--set' || arg === '--delete')) positional.push(arg === '--set' ? SET : DELETE);
    else if (rest || arg === '-' || !arg.startsWith('-')) positional.push(arg);
    else if (arg === '--') rest = true;
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg === '--version') options.version = true;
    else if (arg === '--span') options.span = true;
    else if (arg === '--write') options.write = true;
    else if (arg === '-r' || arg === '--raw') options.raw = true;
    else if (arg === '--max-size') options.maxSize = parseSize(argv[++i]);
    else if (arg.startsWith('--max-size=')) options.maxSize = parseSize(arg.slice('--max-size='.length));
    else throw new UsageError(`unknown option ${arg}`);
  }
  return { options, positional };
}

function parseSize(text) {
  const size = /^[0-9]+$/.test(text ?? '') ? Number(text) : NaN;
  if (!(size >= 1 && size <= MAX_TEXT)) throw new UsageError(`--max-size takes a number of bytes from 1 to ${MAX_TEXT}`);
  return size;
}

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
// look whether the file is still the one read.
function readFile(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const stat = fs.fstatSync(fd, { bigint: true });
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

async function readDocument(file, options) {
  if (file === '-') return unpack(await readStream(process.stdin, 'standard input'), 'standard input', options.maxSize);
  return unpack(readFile(file).bytes, file, options.maxSize);
}

function out(text) {
  process.stdout.write(text);
}

// The bytes of whitespace before the document's value: Package offsets count
// from the value, the command prints offsets into the file.
function leadingSpace(bytes) {
  let n = 0;
  while (n < bytes.length && (bytes[n] === 0x20 || bytes[n] === 0x0a || bytes[n] === 0x0d || bytes[n] === 0x09)) n++;
  return n;
}

async function meta([file], options) {
  const pkg = new Package(await readDocument(file, options));
  out(JSON.stringify(pkg.getMetaInfo(), null, 2) + '\n');
}

async function get([file, ...keys], options) {
  if (options.span && options.raw) throw new UsageError('--span and --raw do not go together');
  const bytes = await readDocument(file, options);
  const span = getIn(bytes, keys);
  if (span === null) throw new Error(`no value at ${JSON.stringify(keys)}`);
  const text = bytes.subarray(span.start, span.end);
  if (options.span) out(JSON.stringify(span) + '\n');
  else if (options.raw && text[0] === 0x22) out(JSON.parse(new TextDecoder().decode(text)) + '\n');
  else out(Buffer.concat([text, Buffer.from('\n')]));
}

async function abbreviate([file], options) {
  const pkg = new Package(await readDocument(file, options));
  out(Buffer.concat([pkg.abbreviate(), Buffer.from('\n')]));
}

function parseVersions(bytes, name) {
  const text = new TextDecoder('utf-8', { fatal: false }).decode(bytes);
  if (/^\s*\[/.test(text)) {
    let list;
    try {
      list = JSON.parse(text);
    } catch (error) {
      throw new Error(`${name}: not a JSON array: ${error.message}`);
    }
    if (!Array.isArray(list) || !list.every((v) => typeof v === 'string')) {
      throw new Error(`${name}: expected a JSON array of strings`);
    }
    return list;
  }
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

async function diff([file, versionsFile], options) {
  if (file === '-' && versionsFile === '-') throw new UsageError('only one of <file> and <versions-file> can be -');
  const bytes = await readDocument(file, options);
  const pkg = new Package(bytes);
  const versions = parseVersions(await readDocument(versionsFile, options), versionsFile === '-' ? 'standard input' : versionsFile);
  const { addedVersions, removedVersions } = pkg.diff(versions);
  const lead = leadingSpace(bytes);
  // One entry a line: a document can have thousands of versions.
  const lines = (entries) => (entries.length === 0 ? '[]' : `[\n${entries.map((e) => '    ' + e).join(',\n')}\n  ]`);
  const added = addedVersions.map(([v, [s, e]]) => `[${JSON.stringify(v)}, [${s + lead}, ${e + lead}]]`);
  const removed = removedVersions.map((v) => JSON.stringify(v));
  out(`{\n  "addedVersions": ${lines(added)},\n  "removedVersions": ${lines(removed)}\n}\n`);
}

async function set(args, options) {
  const file = args[0];
  const keys = args.slice(1, -1);
  const value = args[args.length - 1];
  try {
    checkValue(Buffer.from(value));
  } catch (error) {
    throw new Error(`the new value is not one JSON value: ${error.message}`);
  }
  await editFile(file, (bytes) => setProperty(bytes, keys, value), options);
}

async function remove([file, ...keys], options) {
  await editFile(file, (bytes) => deleteProperty(bytes, keys), options);
}

// The edits of `edit`: each --set takes keys and a JSON value (its last
// argument), each --delete takes keys.
function parseEdits(args) {
  const edits = [];
  for (const arg of args) {
    if (arg === SET || arg === DELETE) edits.push({ set: arg === SET, words: [] });
    else if (edits.length === 0) throw new UsageError('an edit starts with --set or --delete');
    else edits[edits.length - 1].words.push(arg);
  }
  if (edits.length === 0) throw new UsageError(`usage: pkgdoc ${SYNOPSIS.edit}`);
  return edits.map(({ set: isSet, words }) => {
    if (isSet && words.length < 2) throw new UsageError('--set needs a key path and a JSON value');
    if (!isSet && words.length < 1) throw new UsageError('--delete needs a key path');
    return isSet ? { keyPath: words.slice(0, -1), value: words[words.length - 1] } : { keyPath: words, delete: true };
  });
}

async function edit([file, ...args], options) {
  if (typeof file !== 'string') throw new UsageError(`usage: pkgdoc ${SYNOPSIS.edit}`);
  const edits = parseEdits(args);
  await editFile(file, (bytes) => applyEdits(bytes, edits), options);
}

// Prints `change` of the document, or with --write replaces the file with it.
async function editFile(file, change, options) {
  if (options.write) writeEdited(file, change, options);
  else out(change(await readDocument(file, options)));
}

// How often a change by another program is met before --write gives up.
const ATTEMPTS = 5;

// --write: under the file's lock, the edit is made on the text as it is
// then, and the result replaces the file unless the file changed after it
// was read. Signals wait until the lock is released: the work is
// synchronous, so a handler runs only after it.
function writeEdited(file, change, options) {
  let target;
  try {
    target = fs.realpathSync(file);
  } catch (error) {
    throw new Error(`cannot write ${file}: ${error.message}`);
  }
  const lock = new Lock(target, file);
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  let caught = null;
  const onSignal = (signal) => {
    caught = signal;
  };
  lock.acquire();
  for (const s of signals) process.on(s, onSignal);
  try {
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      const { bytes, stat } = readFile(target);
      const before = unpack(bytes, file, options.maxSize);
      const after = change(before);
      if (before.equals(after)) return;
      if (writeAtomic(file, target, stat, gzipped.has(before) ? zlib.gzipSync(after) : after)) return;
    }
    throw new Error(`cannot write ${file}: another program changed it ${ATTEMPTS} times while pkgdoc edited it; it is left as that program wrote it`);
  } finally {
    lock.release();
    setImmediate(() => {
      for (const s of signals) process.removeListener(s, onSignal);
      if (caught) process.kill(process.pid, caught);
    });
  }
}

// The same file as when it was read: same inode, size and modification time.
function unchanged(target, read) {
  let now;
  try {
    now = fs.statSync(target, { bigint: true });
  } catch {
    return false;
  }
  return now.dev === read.dev && now.ino === read.ino && now.size === read.size && now.mtimeNs === read.mtimeNs;
}

// Replaces the file at `target` whole: the text goes to a new file beside it,
// reaches the disk, then takes the old one's name in one rename, if the file
// is still the one read (`read`, its stat then). A failure at any step before
// the rename leaves the old file as it was. Returns whether it renamed.
function writeAtomic(file, target, read, data) {
  const dir = path.dirname(target);
  const temp = path.join(dir, `${tempPrefix(target)}${process.pid}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  let fd = -1;
  try {
    fd = fs.openSync(temp, 'wx', 0o600);
    for (let done = 0; done < data.length; ) done += fs.writeSync(fd, data, done, data.length - done);
    fs.fchmodSync(fd, Number(read.mode) & 0o7777);
    try {
      fs.fchownSync(fd, Number(read.uid), Number(read.gid));
    } catch {
      // Only the owner or root can give a file away; the new file stays ours.
    }
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = -1;
    if (!unchanged(target, read)) {
      fs.unlinkSync(temp);
      return false;
    }
    fs.renameSync(temp, target);
  } catch (error) {
    if (fd >= 0) fs.closeSync(fd);
    try {
      fs.unlinkSync(temp);
    } catch {
      // Never created, or already gone.
    }
    throw new Error(`cannot write ${file}: ${error.message}`);
  }
  removeLeftovers(dir, target);
  // The rename is durable once the directory is flushed too.
  try {
    const dirFd = fs.openSync(dir, 'r');
    try {
      fs.fsyncSync(dirFd);
    } finally {
      fs.closeSync(dirFd);
    }
  } catch {
    // Some file systems cannot flush a directory; the rename has happened.
  }
  return true;
}

const sleep = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
const LOCK_WAIT = 60000;

// The lock of one file: .<name>.lock beside it, made with exclusive create
// and holding the owner's pid and host name. A lock whose owner no longer
// runs on this host is stale and removed; only a holder of the breaker
// (.<name>.lock.break, made the same way) removes it, after reading it
// again, so that two processes that both found it stale cannot remove the
// lock that one of them made since.
class Lock {
  constructor(target, file) {
    this.path = path.join(path.dirname(target), `.${path.basename(target)}.lock`);
    this.breaker = `${this.path}.break`;
    this.file = file;
    this.held = false;
  }

  acquire() {
    const deadline = Date.now() + LOCK_WAIT;
    for (let delay = 2; ; delay = Math.min(delay * 2, 50)) {
      if (this.create(this.path)) {
        this.held = true;
        return;
      }
      const owner = ownerOf(this.path);
      if (owner !== null && owner.stale) {
        this.removeStale();
        continue;
      }
      if (Date.now() > deadline) {
        const who = owner === null ? 'another process' : `process ${owner.pid} on ${owner.host}`;
        throw new Error(`cannot write ${this.file}: ${who} has held ${this.path} for a minute; remove it if that process is gone`);
      }
      sleep(delay);
    }
  }

  release() {
    if (!this.held) return;
    this.held = false;
    try {
      fs.unlinkSync(this.path);
    } catch {
      // Removed by hand meanwhile.
    }
  }

  create(name) {
    let fd;
    try {
      fd = fs.openSync(name, 'wx', 0o644);
    } catch (error) {
      if (error.code === 'EEXIST') return false;
      throw new Error(`cannot write ${this.file}: cannot make its lock: ${error.message}`);
    }
    try {
      fs.writeSync(fd, `${process.pid}\n${os.hostname()}\n`);
    } finally {
      fs.closeSync(fd);
    }
    return true;
  }

  removeStale() {
    if (!this.create(this.breaker)) {
      const owner = ownerOf(this.breaker);
      if (owner !== null && owner.stale) unlinkQuietly(this.breaker);
      else sleep(2);
      return;
    }
    try {
      const owner = ownerOf(this.path);
      if (owner !== null && owner.stale) unlinkQuietly(this.path);
    } finally {
      unlinkQuietly(this.breaker);
    }
  }
}

function unlinkQuietly(name) {
  try {
    fs.unlinkSync(name);
  } catch {
    // Gone already.
  }
}

// Who holds a lock file, or null when there is none. A lock still empty is
// being written by its owner, unless it has stayed so for ten seconds.
function ownerOf(name) {
  let text;
  let stat;
  try {
    text = fs.readFileSync(name, 'latin1');
    stat = fs.statSync(name);
  } catch {
    return null;
  }
  const match = /^([0-9]+)\n(.*)\n$/.exec(text);
  if (!match) return { pid: null, host: null, stale: Date.now() - stat.mtimeMs > 10000 };
  const pid = Number(match[1]);
  const host = match[2];
  // This process holds no lock while it looks, so its own pid there is an
  // earlier process's.
  const gone = pid <= 0 || pid === process.pid || !running(pid);
  return { pid, host, stale: host === os.hostname() && gone };
}

// Temporary files are named .<name>.<pid>.<12 hex digits>.tmp beside <name>.
function tempPrefix(target) {
  return `.${path.basename(target)}.`;
}

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// A kill between creating the temporary file and the rename leaves it
// behind. After a successful replacement, those of this file whose process
// no longer runs are removed; a live process's is its write in progress.
function removeLeftovers(dir, target) {
  const prefix = tempPrefix(target);
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    if (!name.startsWith(prefix)) continue;
    const match = /^(\d+)\.[0-9a-f]{12}\.tmp$/.exec(name.slice(prefix.length));
    if (!match || running(Number(match[1]))) continue;
    try {
      fs.unlinkSync(path.join(dir, name));
    } catch {
      // Gone already, or not ours to remove.
    }
  }
}

async function main(argv) {
  const { options, positional } = parseArgs(argv);
  if (options.help || positional[0] === 'help') {
    out(HELP);
    return;
  }
  if (options.version) {
    out(require('../package.json').version + '\n');
    return;
  }
  if (positional.length === 0) throw new UsageError('no command given');
  const [name, ...args] = positional;
  const command = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
  if (command === null) throw new UsageError(`unknown command ${name}`);
  for (const option of ['span', 'write', 'raw']) {
    if (options[option] && !(command.options || []).includes(option)) {
      throw new UsageError(`--${option} does not apply to ${name}`);
    }
  }
  if (args.length < command.min || args.length > command.max) {
    throw new UsageError(`usage: pkgdoc ${SYNOPSIS[name]}`);
  }
  if (options.write && args[0] === '-') throw new UsageError('--write needs a file, not standard input');
  await command.run(args, options);
}

process.stdout.on('error', (error) => {
  // A reader that stops early (pkgdoc ... | head) is not a failure.
  if (error.code === 'EPIPE') process.exit(process.exitCode ?? 0);
  throw error;
});

main(process.argv.slice(2)).catch((error) => {
  const message = String(error && error.message !== undefined ? error.message : error).replace(/\n+$/, '');
  if (error instanceof UsageError) {
    process.stderr.write(`pkgdoc: ${message}\nTry 'pkgdoc --help'.\n`);
    process.exitCode = 2;
  } else {
    process.stderr.write(`pkgdoc: ${message}\n`);
    process.exitCode = 1;
  }
});
