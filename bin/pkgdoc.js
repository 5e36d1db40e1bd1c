#!/usr/bin/env node
'use strict';

// pkgdoc on the command line: the module's questions and edits over files.
// Exit codes: 0 done, 1 the document or a file failed, 2 the command line is wrong.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { Package, getIn, setProperty, deleteProperty, applyEdits } = require('../index.js');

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
  const options = { help: false, version: false, span: false, write: false, raw: false };
  const positional = [];
  let rest = false;
  for (const arg of argv) {
    if (positional[0] === 'edit' && (arg === '--set' || arg === '--delete')) positional.push(arg === '--set' ? SET : DELETE);
    else if (rest || arg === '-' || !arg.startsWith('-')) positional.push(arg);
    else if (arg === '--') rest = true;
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg === '--version') options.version = true;
    else if (arg === '--span') options.span = true;
    else if (arg === '--write') options.write = true;
    else if (arg === '-r' || arg === '--raw') options.raw = true;
    else throw new UsageError(`unknown option ${arg}`);
  }
  return { options, positional };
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
function readFd(fd, name) {
  const { size } = fs.fstatSync(fd);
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

async function readInput(file) {
  if (file === '-') return readStream(process.stdin, 'standard input');
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    return readFd(fd, file);
  } catch (error) {
    if (error.code === undefined) throw error;
    throw new Error(`cannot read ${file}: ${error.message}`);
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// Mirrors keep documents gzipped; such input is unpacked, up to the largest
// text the module reads.
const GZIP = [0x1f, 0x8b];
const gzipped = new WeakSet();
const MAX_TEXT = Math.min(MAX_LENGTH, LIMIT - 1);

async function readDocument(file) {
  const bytes = await readInput(file);
  if (bytes.length < 2 || bytes[0] !== GZIP[0] || bytes[1] !== GZIP[1]) return bytes;
  let text;
  try {
    text = zlib.gunzipSync(bytes, { maxOutputLength: MAX_TEXT });
  } catch (error) {
    const name = file === '-' ? 'standard input' : file;
    if (error.code === 'ERR_BUFFER_TOO_LARGE') throw new Error(`cannot read ${name}: it unpacks to 4 GiB or more`);
    throw new Error(`cannot read ${name}: not a whole gzip stream: ${error.message}`);
  }
  gzipped.add(text);
  return text;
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

async function meta([file]) {
  const pkg = new Package(await readDocument(file));
  out(JSON.stringify(pkg.getMetaInfo(), null, 2) + '\n');
}

async function get([file, ...keys], options) {
  if (options.span && options.raw) throw new UsageError('--span and --raw do not go together');
  const bytes = await readDocument(file);
  const span = getIn(bytes, keys);
  if (span === null) throw new Error(`no value at ${JSON.stringify(keys)}`);
  const text = bytes.subarray(span.start, span.end);
  if (options.span) out(JSON.stringify(span) + '\n');
  else if (options.raw && text[0] === 0x22) out(JSON.parse(new TextDecoder().decode(text)) + '\n');
  else out(Buffer.concat([text, Buffer.from('\n')]));
}

async function abbreviate([file]) {
  const pkg = new Package(await readDocument(file));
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

async function diff([file, versionsFile]) {
  if (file === '-' && versionsFile === '-') throw new UsageError('only one of <file> and <versions-file> can be -');
  const bytes = await readDocument(file);
  const pkg = new Package(bytes);
  const versions = parseVersions(await readDocument(versionsFile), versionsFile === '-' ? 'standard input' : versionsFile);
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
    new Package(Buffer.from(value));
  } catch (error) {
    throw new Error(`the new value is not one JSON value: ${error.message}`);
  }
  const bytes = await readDocument(file);
  await finishEdit(file, bytes, setProperty(bytes, keys, value), options);
}

async function remove([file, ...keys], options) {
  const bytes = await readDocument(file);
  await finishEdit(file, bytes, deleteProperty(bytes, keys), options);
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
  const bytes = await readDocument(file);
  await finishEdit(file, bytes, applyEdits(bytes, edits), options);
}

async function finishEdit(file, before, after, options) {
  if (!options.write) {
    out(after);
    return;
  }
  if (!before.equals(after)) writeAtomic(file, gzipped.has(before) ? zlib.gzipSync(after) : after);
}

// Replaces the file at `file` whole: the text goes to a new file beside it,
// reaches the disk, then takes the old one's name in one rename. A failure at
// any step before the rename leaves the old file as it was.
function writeAtomic(file, data) {
  let target;
  let stat;
  try {
    target = fs.realpathSync(file);
    stat = fs.statSync(target);
  } catch (error) {
    throw new Error(`cannot write ${file}: ${error.message}`);
  }
  const dir = path.dirname(target);
  const temp = path.join(dir, `${tempPrefix(target)}${process.pid}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  // Signals wait until the file is whole or removed: the work below is
  // synchronous, so a handler runs only after it.
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  let caught = null;
  const onSignal = (signal) => {
    caught = signal;
  };
  for (const s of signals) process.on(s, onSignal);
  let fd = -1;
  try {
    fd = fs.openSync(temp, 'wx', 0o600);
    for (let done = 0; done < data.length; ) done += fs.writeSync(fd, data, done, data.length - done);
    fs.fchmodSync(fd, stat.mode & 0o7777);
    try {
      fs.fchownSync(fd, stat.uid, stat.gid);
    } catch {
      // Only the owner or root can give a file away; the new file stays ours.
    }
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = -1;
    fs.renameSync(temp, target);
  } catch (error) {
    if (fd >= 0) fs.closeSync(fd);
    try {
      fs.unlinkSync(temp);
    } catch {
      // Never created, or already gone.
    }
    throw new Error(`cannot write ${file}: ${error.message}`);
  } finally {
    setImmediate(() => {
      for (const s of signals) process.removeListener(s, onSignal);
      if (caught) process.kill(process.pid, caught);
    });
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

// pick: a command of its own, with its own options.
const PICK_HELP = `
  pick <file> <spec> [--before <date>] [--node <version>] [--json]
                                   Print the version an install of <spec> (a
                                   tag, version or range) picks from the
                                   document, as npm picks it: --before takes
                                   only versions published by <date>, --node
                                   checks engines.node against <version>
                                   (this Node's by default), --json prints
                                   the whole manifest. Exits 1 with npm's
                                   message when nothing matches.
`;

async function pick(argv) {
  const args = [];
  const opts = {};
  let json = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--json') json = true;
    else if (arg === '--before' || arg === '--node') {
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      const value = argv[++i];
      if (arg === '--node') opts.nodeVersion = value;
      else if (Number.isNaN(Date.parse(value))) throw new UsageError(`--before needs a date, not ${value}`);
      else opts.before = value;
    } else if (arg === '-h' || arg === '--help') {
      out(HELP + PICK_HELP);
      return;
    } else if (arg.startsWith('-') && arg !== '-' && args.length < 1) {
      throw new UsageError(`unknown option ${arg}`);
    } else args.push(arg);
  }
  if (args.length !== 2) throw new UsageError('usage: pkgdoc pick <file> <spec> [--before <date>] [--node <version>] [--json]');
  const pkg = new Package(await readDocument(args[0]));
  const manifest = pkg.pickManifest(args[1], opts);
  out(json ? JSON.stringify(manifest, null, 2) + '\n' : `${manifest.version}\n`);
}

async function main(argv) {
  if (argv[0] === 'pick') return pick(argv.slice(1));
  const { options, positional } = parseArgs(argv);
  if (options.help || positional[0] === 'help') {
    out(HELP + PICK_HELP);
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
