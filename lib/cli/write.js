'use strict';

// --write: the edited text replaces the file whole, under a lock that
// pkgdoc processes writing the same file take in turn.
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { readFile, unpack, unindex, gzipped, indexed } = require('./input');
const { Package } = require('../../index.js');

// How often a change by another program is met before --write gives up.
const ATTEMPTS = 5;

const SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// The bytes a file is written as: in the form it was read in (gzipped,
// indexed or plain), or in `form` when one is asked for.
function encode(before, after, form) {
  const as = form ?? (gzipped.has(before) ? 'gzip' : indexed.has(before) ? 'indexed' : 'plain');
  if (as === 'gzip') return zlib.gzipSync(after);
  if (as === 'indexed') return new Package(after).toIndexed();
  return after;
}

// --write: under the file's lock, the edit is made on the text as it is
// then, and the result replaces the file unless the file changed after it
// was read. A signal while the lock is awaited ends the wait and the
// process, as the signal would; one that comes while the lock is held waits
// until it is released: that work is synchronous, so a handler runs only
// after it. With `form`, the file is written in that form even when the
// text is unchanged.
async function writeEdited(file, change, options, form) {
  let target;
  let stat;
  try {
    target = fs.realpathSync(file);
    stat = fs.statSync(target);
  } catch (error) {
    throw new Error(`cannot write ${file}: ${error.message}`);
  }
  // A FIFO or a device would block the read with the lock held, or be no
  // file to rename over.
  regularFile(stat, file);
  const lock = new Lock(target, file);
  let caught = null;
  const onSignal = (signal) => {
    caught = signal;
    lock.interrupt();
  };
  for (const s of SIGNALS) process.on(s, onSignal);
  try {
    await lock.acquire();
  } catch (error) {
    if (caught === null) {
      for (const s of SIGNALS) process.removeListener(s, onSignal);
      throw error;
    }
  }
  if (caught !== null) {
    lock.release();
    for (const s of SIGNALS) process.removeListener(s, onSignal);
    process.kill(process.pid, caught);
    // The default action ends the process; nothing is left to do meanwhile.
    await new Promise(() => {});
  }
  try {
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      const { bytes, stat } = readFile(target, { regular: true });
      const before = unindex(unpack(bytes, file, options.maxSize), file);
      const after = change(before);
      if (!form && before.equals(after)) return;
      if (writeAtomic(file, target, stat, encode(before, after, form))) return;
    }
    throw new Error(`cannot write ${file}: another program changed it ${ATTEMPTS} times while pkgdoc edited it; it is left as that program wrote it`);
  } finally {
    lock.release();
    setImmediate(() => {
      for (const s of SIGNALS) process.removeListener(s, onSignal);
      if (caught) process.kill(process.pid, caught);
    });
  }
}

function regularFile(stat, file) {
  if (!stat.isFile()) throw new Error(`cannot write ${file}: --write replaces a regular file, and this is ${what(stat)}`);
}

function what(stat) {
  if (stat.isDirectory()) return 'a directory';
  if (stat.isFIFO()) return 'a FIFO';
  if (stat.isSocket()) return 'a socket';
  if (stat.isCharacterDevice() || stat.isBlockDevice()) return 'a device';
  return 'not a regular file';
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
    // A new file gets the mode a file written by `>` usually has.
    fs.fchmodSync(fd, read ? Number(read.mode) & 0o7777 : 0o644);
    try {
      if (read) fs.fchownSync(fd, Number(read.uid), Number(read.gid));
    } catch {
      // Only the owner or root can give a file away; the new file stays ours.
    }
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = -1;
    if (read ? !unchanged(target, read) : fs.existsSync(target)) {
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

// A wait of `ms` that a signal handler can run during, and cut short.
function pause(ms, lock) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    lock.wake = () => {
      clearTimeout(timer);
      resolve();
    };
  });
}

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
    this.interrupted = false;
    this.wake = null;
  }

  // Ends a wait in acquire: it returns without the lock.
  interrupt() {
    this.interrupted = true;
    if (this.wake) this.wake();
  }

  async acquire() {
    const deadline = Date.now() + LOCK_WAIT;
    for (let delay = 2; ; delay = Math.min(delay * 2, 50)) {
      if (this.interrupted) return;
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
      await pause(delay, this);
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

// `data` as the file `file`, new or replacing one, in one rename. A file
// that another program makes or changes meanwhile is left as it wrote it.
function writeWhole(file, data) {
  let read = null;
  let target = path.resolve(file);
  try {
    target = fs.realpathSync(file);
    read = fs.statSync(target, { bigint: true });
  } catch (error) {
    if (error.code !== 'ENOENT') throw new Error(`cannot write ${file}: ${error.message}`);
  }
  if (!writeAtomic(file, target, read, data)) throw new Error(`cannot write ${file}: another program changed it meanwhile; it is left as that program wrote it`);
}

module.exports = { writeEdited, writeWhole };
