'use strict';

// The pkgdoc command, run as a user runs it: a child process over files and
// standard input. JSON.parse of the document is the oracle; spans are checked
// by cutting the file.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Package, setProperty } = require('..');
const { fixtures, parseStrict } = require('./helpers');

const bin = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
const example = path.join(__dirname, '..', 'examples', 'chalk.json');

function run(args, input) {
  const r = spawnSync(process.execPath, [bin, ...args], { input: input ?? '', maxBuffer: 1 << 28 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

function ok(args, input) {
  const r = run(args, input);
  assert.equal(r.status, 0, `pkgdoc ${args.join(' ')}: ${r.stderr}`);
  assert.equal(r.stderr, '');
  return r.stdout;
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A pretty-printed document behind leading whitespace, so that file offsets
// and document offsets differ.
function prettyFile(t, doc, name = 'doc.json') {
  const file = path.join(tempDir(t), name);
  fs.writeFileSync(file, '\n  ' + JSON.stringify(doc, null, 2) + '\n');
  return file;
}

const chalkBytes = fs.readFileSync(example);
const chalk = parseStrict(chalkBytes);

test('meta prints the summary of the shipped example', () => {
  const meta = JSON.parse(ok(['meta', example]));
  assert.equal(meta.name, chalk.name);
  assert.deepEqual(meta.distTags, chalk['dist-tags']);
  assert.deepEqual(meta.time, chalk.time);
  assert.equal(meta.isUnpublished, false);
  assert.deepEqual(meta.versionKeys, Object.keys(chalk.versions));
  // Standard input gives the same answer.
  assert.deepEqual(JSON.parse(ok(['meta', '-'], chalkBytes)), meta);
});

test('get prints the raw text, --span its offsets in the file', (t) => {
  const file = prettyFile(t, chalk);
  const bytes = fs.readFileSync(file);
  const doc = parseStrict(bytes);
  for (const keys of [['name'], ['dist-tags', 'latest'], ['versions', '5.0.0'], ['versions', '0.1.0', 'dist'], ['time']]) {
    const text = ok(['get', file, ...keys]);
    const expected = keys.reduce((v, k) => v[k], doc);
    assert.deepEqual(JSON.parse(text), expected, keys.join('.'));
    const span = JSON.parse(ok(['get', '--span', file, ...keys]));
    assert.deepEqual(Object.keys(span), ['start', 'end']);
    assert.deepEqual(Buffer.concat([bytes.subarray(span.start, span.end), Buffer.from('\n')]), text, keys.join('.'));
    // The option may stand anywhere before `--`, and the file may be stdin.
    assert.deepEqual(ok(['get', '-', ...keys, '--span'], bytes), ok(['get', '--span', file, ...keys]));
  }
  // After `--`, arguments that look like options are keys.
  const dashed = prettyFile(t, { '-x': { '--span': [1, 2] } });
  assert.equal(ok(['get', dashed, '--', '-x', '--span']).toString().replace(/\s/g, ''), '[1,2]');
});

test('diff prints added versions with file spans and removed versions', (t) => {
  const file = prettyFile(t, chalk);
  const bytes = fs.readFileSync(file);
  const all = Object.keys(chalk.versions);
  const held = [...all.filter((_, i) => i % 3 === 0), '0.0.1-gone', '9.9.9'];
  const expectedAdded = all.filter((v) => !held.includes(v));
  const dir = tempDir(t);
  const lines = path.join(dir, 'held.txt');
  fs.writeFileSync(lines, '\r\n' + held.map((v) => `  ${v}  `).join('\r\n') + '\n\n');
  const array = path.join(dir, 'held.json');
  fs.writeFileSync(array, JSON.stringify(held));

  const outputs = [ok(['diff', file, lines]), ok(['diff', file, array]), ok(['diff', file, '-'], held.join('\n'))];
  assert.deepEqual(outputs[1], outputs[0]);
  assert.deepEqual(outputs[2], outputs[0]);
  const { addedVersions, removedVersions } = JSON.parse(outputs[0]);
  assert.deepEqual(
    addedVersions.map(([v]) => v),
    expectedAdded,
  );
  for (const [version, [start, end]] of addedVersions) {
    assert.deepEqual(parseStrict(bytes.subarray(start, end)), chalk.versions[version], version);
  }
  assert.deepEqual(removedVersions, ['0.0.1-gone', '9.9.9']);
  // The document from stdin, the versions from a file.
  assert.deepEqual(ok(['diff', '-', lines], bytes), outputs[0]);
  // Nothing held: everything is added; an empty list reads as no versions.
  const none = JSON.parse(ok(['diff', example, '-'], '\n'));
  assert.equal(none.addedVersions.length, all.length);
  assert.deepEqual(none.removedVersions, []);
});

// The output differs from the input in one contiguous range only.
function changedRange(before, after) {
  let i = 0;
  while (i < before.length && i < after.length && before[i] === after[i]) i++;
  let j = 0;
  while (j < before.length - i && j < after.length - i && before[before.length - 1 - j] === after[after.length - 1 - j]) j++;
  return { start: i, oldEnd: before.length - j, newEnd: after.length - j };
}

test('set and delete print the text with only the edit changed', (t) => {
  const file = prettyFile(t, chalk);
  const bytes = fs.readFileSync(file);
  const cases = [
    { args: ['set', file, 'dist-tags', 'latest', '"7.0.0"'], apply: (d) => (d['dist-tags'].latest = '7.0.0'), added: '"7.0.0"' },
    { args: ['set', file, 'dist-tags', 'next', '{"a": [1, 2]}'], apply: (d) => (d['dist-tags'].next = { a: [1, 2] }) },
    { args: ['set', file, 'versions', '5.0.0', 'dist', 'fileCount', '12'], apply: (d) => (d.versions['5.0.0'].dist.fileCount = 12) },
    { args: ['delete', file, 'versions', '5.0.0'], apply: (d) => delete d.versions['5.0.0'] },
    { args: ['delete', file, 'dist-tags', 'latest'], apply: (d) => delete d['dist-tags'].latest },
    { args: ['delete', file, 'no-such-member'], apply: () => {} },
  ];
  for (const { args, apply, added } of cases) {
    const label = args.join(' ');
    const out = ok(args);
    const expected = parseStrict(bytes);
    apply(expected);
    assert.equal(JSON.stringify(parseStrict(out)), JSON.stringify(expected), label);
    const range = changedRange(bytes, out);
    if (added !== undefined) assert.equal(out.subarray(range.start, range.newEnd).toString(), added.slice(1, -1), label);
    // The same edit of standard input.
    assert.deepEqual(ok([args[0], '-', ...args.slice(2)], bytes), out, label);
  }
  // Unchanged file: printing never writes it.
  assert.deepEqual(fs.readFileSync(file), bytes);
});

test('--write replaces the file whole, keeping its mode', (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  fs.writeFileSync(file, chalkBytes);
  fs.chmodSync(file, 0o640);
  // A second name for the old inode: the old text must stay whole there.
  const old = path.join(dir, 'old-link');
  fs.linkSync(file, old);
  const before = fs.statSync(file);

  const printed = ok(['set', file, 'dist-tags', 'next', '"7.0.0-rc.1"']);
  assert.equal(ok(['set', '--write', file, 'dist-tags', 'next', '"7.0.0-rc.1"']).length, 0);
  const after = fs.statSync(file);
  assert.notEqual(after.ino, before.ino, 'the file is replaced, not rewritten in place');
  assert.equal(after.mode & 0o777, 0o640);
  assert.deepEqual(fs.readFileSync(file), printed);
  assert.deepEqual(fs.readFileSync(old), chalkBytes);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['doc.json', 'old-link']);

  // A symbolic link keeps pointing at the edited file.
  const link = path.join(dir, 'link.json');
  fs.symlinkSync('doc.json', link);
  ok(['delete', '--write', link, 'dist-tags', 'next']);
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.deepEqual(fs.readFileSync(file), chalkBytes);

  // No change, no write.
  const unchanged = fs.statSync(file).ino;
  ok(['delete', '--write', file, 'no-such-member']);
  assert.equal(fs.statSync(file).ino, unchanged);

  // A failing edit leaves the file and the directory as they were.
  for (const args of [
    ['set', '--write', file, 'name', 'x', '1'],
    ['set', '--write', file, 'name', '{'],
    ['set', '--write', file, 'missing', 'x', '1'],
  ]) {
    const r = run(args);
    assert.equal(r.status, 1, r.stderr);
    assert.equal(fs.statSync(file).ino, unchanged);
    assert.deepEqual(fs.readFileSync(file), chalkBytes);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['doc.json', 'link.json', 'old-link']);
  }
});

test('--write replaces a read-only file, needs a writable directory, and removes leftovers of dead processes', (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  fs.writeFileSync(file, '{"a":1}');
  fs.chmodSync(file, 0o444);
  ok(['set', '--write', file, 'a', '2']);
  assert.equal(fs.readFileSync(file, 'utf8'), '{"a":2}');
  assert.equal(fs.statSync(file).mode & 0o777, 0o444);

  // Leftovers: one of a process that has exited, one of a running process
  // (this one), and names that only look alike.
  const exited = spawnSync(process.execPath, ['-e', '']).pid;
  const names = {
    dead: `.doc.json.${exited}.0123456789ab.tmp`,
    live: `.doc.json.${process.pid}.0123456789ab.tmp`,
    other: `.doc.json.${exited}.0123456789ab.tmp.bak`,
    otherFile: `.doc.jsonx.${exited}.0123456789ab.tmp`,
  };
  for (const name of Object.values(names)) fs.writeFileSync(path.join(dir, name), 'x');
  ok(['set', '--write', file, 'a', '3']);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['doc.json', names.live, names.other, names.otherFile].sort());
  // A write that changes nothing, or fails, removes nothing.
  fs.writeFileSync(path.join(dir, names.dead), 'x');
  ok(['set', '--write', file, 'a', '3']);
  assert.equal(run(['set', '--write', file, 'a', 'b', '1']).status, 1);
  assert.ok(fs.existsSync(path.join(dir, names.dead)));

  // Without write permission on the directory nothing changes (root may
  // write anyway).
  if (process.getuid && process.getuid() !== 0) {
    fs.chmodSync(dir, 0o555);
    t.after(() => fs.chmodSync(dir, 0o755));
    const r = run(['set', '--write', file, 'a', '4']);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^pkgdoc: cannot write /);
    assert.equal(fs.readFileSync(file, 'utf8'), '{"a":3}');
  }
});

// A script run before pkgdoc (node -r): `source` runs with fs in scope.
function preload(t, source) {
  const file = path.join(tempDir(t), 'preload.js');
  fs.writeFileSync(file, `'use strict';\nconst fs = require('fs');\n${source}\n`);
  return file;
}

test('concurrent --write processes serialise on a lock: every edit lands', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  fs.writeFileSync(file, JSON.stringify(chalk, null, 2));
  const runs = [];
  for (let i = 0; i < 20; i++) {
    const args = i % 2 === 0
      ? ['set', '--write', file, 'dist-tags', `t${i}`, `"${i}"`]
      : ['edit', '--write', file, '--set', 'dist-tags', `t${i}`, `"${i}"`, '--set', 'time', `t${i}`, `"${i}"`];
    const child = spawn(process.execPath, [bin, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    runs.push(new Promise((resolve) => child.on('close', (status) => resolve({ status, stderr }))));
  }
  for (const { status, stderr } of await Promise.all(runs)) assert.equal(status, 0, stderr);
  const doc = parseStrict(fs.readFileSync(file));
  for (let i = 0; i < 20; i++) {
    assert.equal(doc['dist-tags'][`t${i}`], String(i));
    if (i % 2 === 1) assert.equal(doc.time[`t${i}`], String(i));
  }
  assert.deepEqual(fs.readdirSync(dir), ['doc.json']);
});

test('--write takes over a stale lock and waits for a live one', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  const lock = path.join(dir, '.doc.json.lock');
  fs.writeFileSync(file, '{"a":1}');
  // Left by a process that has exited, on this host.
  const exited = spawnSync(process.execPath, ['-e', '']).pid;
  fs.writeFileSync(lock, `${exited}\n${os.hostname()}\n`);
  ok(['set', '--write', file, 'a', '2']);
  assert.equal(fs.readFileSync(file, 'utf8'), '{"a":2}');
  assert.deepEqual(fs.readdirSync(dir), ['doc.json']);
  // Held by a running process (this one): the write waits until it goes.
  fs.writeFileSync(lock, `${process.pid}\n${os.hostname()}\n`);
  const child = spawn(process.execPath, [bin, 'set', '--write', file, 'a', '3'], { stdio: 'ignore' });
  const exit = new Promise((resolve) => child.on('exit', resolve));
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(fs.readFileSync(file, 'utf8'), '{"a":2}');
  assert.equal(child.exitCode, null, 'still waiting');
  fs.unlinkSync(lock);
  assert.equal(await exit, 0);
  assert.equal(fs.readFileSync(file, 'utf8'), '{"a":3}');
});

test('--write refuses what is not a regular file, before taking the lock', (t) => {
  const dir = tempDir(t);
  const fifo = path.join(dir, 'fifo');
  const mkfifo = spawnSync('mkfifo', [fifo]);
  const cases = [
    [dir, 'a directory'],
    [os.devNull, 'a device'],
  ];
  if (mkfifo.status === 0) {
    fs.symlinkSync('fifo', path.join(dir, 'to-fifo'));
    cases.push([fifo, 'a FIFO'], [path.join(dir, 'to-fifo'), 'a FIFO']);
  } else t.diagnostic('no mkfifo: the FIFO cases are left out');
  for (const [file, what] of cases) {
    // The timeout only keeps a hang from stalling the suite.
    const r = spawnSync(process.execPath, [bin, 'set', '--write', file, 'a', '1'], { timeout: 20000 });
    assert.equal(r.signal, null, `${file}: hung`);
    assert.equal(r.status, 1, file);
    assert.equal(r.stderr.toString(), `pkgdoc: cannot write ${file}: --write replaces a regular file, and this is ${what}\n`);
  }
  assert.deepEqual(fs.readdirSync(dir).sort(), mkfifo.status === 0 ? ['fifo', 'to-fifo'] : []);
});

test('a signal ends the wait for the lock, and the process as the signal would', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  const lock = path.join(dir, '.doc.json.lock');
  fs.writeFileSync(file, '{"a":1}');
  const held = `${process.pid}\n${os.hostname()}\n`;
  fs.writeFileSync(lock, held);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    const child = spawn(process.execPath, [bin, 'set', '--write', file, 'a', '2'], { stdio: 'ignore' });
    const exit = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, sig })));
    await new Promise((resolve) => setTimeout(resolve, 300));
    child.kill(signal);
    // A child that ignores the signal would wait a minute for the lock.
    const guard = setTimeout(() => child.kill('SIGKILL'), 20000);
    const { code, sig } = await exit;
    clearTimeout(guard);
    assert.deepEqual({ code, sig }, { code: null, sig: signal });
    assert.equal(fs.readFileSync(file, 'utf8'), '{"a":1}');
    assert.equal(fs.readFileSync(lock, 'utf8'), held, 'the lock of the process that holds it stays');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['.doc.json.lock', 'doc.json']);
  }
});

test('--write notices another program that changes the file before the rename', (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'doc.json');
  // The other program writes in place each time pkgdoc has flushed its new
  // text, up to TIMES times.
  const writer = preload(t, `
    let n = 0;
    const fsync = fs.fsyncSync;
    fs.fsyncSync = function (fd) {
      fsync.call(fs, fd);
      if (n++ < Number(process.env.TIMES)) fs.writeFileSync(process.env.TARGET, JSON.stringify({ ...JSON.parse(fs.readFileSync(process.env.TARGET)), outside: n }));
    };`);
  const write = (times) =>
    spawnSync(process.execPath, ['-r', writer, bin, 'set', '--write', file, 'mine', 'true'], { env: { ...process.env, TARGET: file, TIMES: String(times) } });
  fs.writeFileSync(file, '{"a":1}');
  let r = write(1);
  assert.equal(r.status, 0, r.stderr.toString());
  assert.deepEqual(JSON.parse(fs.readFileSync(file)), { a: 1, outside: 1, mine: true }, 'both edits kept');
  // A program that never stops: pkgdoc fails and leaves the file as that program wrote it.
  fs.writeFileSync(file, '{"a":1}');
  r = write(100);
  assert.equal(r.status, 1);
  assert.equal(r.stderr.toString(), `pkgdoc: cannot write ${file}: another program changed it 5 times while pkgdoc edited it; it is left as that program wrote it\n`);
  assert.deepEqual(JSON.parse(fs.readFileSync(file)), { a: 1, outside: 5 });
  assert.deepEqual(fs.readdirSync(dir).filter((name) => name !== 'preload.js'), ['doc.json']);
});

test('a gzip bomb stops at --max-size, with memory bounded', (t) => {
  const zlib = require('node:zlib');
  const dir = tempDir(t);
  // 1 GiB of spaces in 1,024 gzip members: about 1 MB on disk.
  const bomb = path.join(dir, 'bomb.json.gz');
  fs.writeFileSync(bomb, Buffer.concat(Array(1024).fill(zlib.gzipSync(Buffer.alloc(1 << 20, 0x20)))));
  const peak = preload(t, "process.on('exit', () => fs.writeSync(2, `peak ${process.resourceUsage().maxRSS}\\n`));");
  const limit = 64 << 20;
  const r = spawnSync(process.execPath, ['-r', peak, bin, 'meta', '--max-size', String(limit), bomb]);
  const stderr = r.stderr.toString();
  assert.equal(r.status, 1, stderr);
  assert.match(stderr, new RegExp(`^pkgdoc: cannot read .*bomb\\.json\\.gz: it unpacks to more than ${limit} bytes \\(--max-size raises the limit\\)\\n`));
  const kilobytes = Number(/peak (\d+)/.exec(stderr)[1]);
  assert.ok(kilobytes < 256 * 1024, `peak resident memory ${kilobytes} kB`);
  // Within the limit the text is read; a bad size is a usage error.
  const small = path.join(dir, 'small.json.gz');
  fs.writeFileSync(small, zlib.gzipSync('{"name":"x"}'));
  assert.equal(ok(['get', '--max-size=12', small, 'name']).toString(), '"x"\n');
  assert.equal(run(['get', '--max-size', '11', small, 'name']).status, 1);
  for (const size of ['0', '-1', 'x', '1e3', String(2 ** 32)]) assert.equal(run(['get', '--max-size', size, small, 'name']).status, 2, size);
  assert.equal(run(['get', small, 'name', '--max-size']).status, 2);
});

test('a reader never sees a half-written file during --write', async (t) => {
  // express is 0.5 MB: large enough that a write in place would be seen in parts.
  const [, express] = fixtures().find(([name]) => name === 'express');
  const dir = tempDir(t);
  const file = path.join(dir, 'express.json');
  fs.writeFileSync(file, express);
  const tags = ['"a"', '"b"'].map((v) => setProperty(express, ['dist-tags', 'probe'], v));
  const wholes = new Set([express, ...tags].map((b) => b.toString('latin1')));
  let reads = 0;
  let writing = true;
  const reader = (async () => {
    while (writing) {
      const seen = fs.readFileSync(file).toString('latin1');
      assert.ok(wholes.has(seen), `read ${seen.length} bytes that are no whole version of the file`);
      reads++;
      await new Promise((resolve) => setImmediate(resolve));
    }
  })();
  for (let i = 0; i < 8; i++) {
    const value = i % 2 === 0 ? '"a"' : '"b"';
    const child = spawn(process.execPath, [bin, 'set', '--write', file, 'dist-tags', 'probe', value], { stdio: 'ignore' });
    const status = await new Promise((resolve) => child.on('exit', resolve));
    assert.equal(status, 0);
  }
  writing = false;
  await reader;
  assert.ok(reads > 0);
  assert.deepEqual(fs.readdirSync(dir), ['express.json']);
});

test('errors: the reader message on stderr, 1 for failures, 2 for usage', (t) => {
  const dir = tempDir(t);
  const bad = path.join(dir, 'bad.json');
  fs.writeFileSync(bad, '{"name": "x",\n "versions": {"1.0.0": {}},}');
  let readerMessage;
  try {
    new Package(fs.readFileSync(bad));
  } catch (error) {
    readerMessage = error.message;
  }
  assert.match(readerMessage, / at line 2 column /);

  const failures = [
    [['meta', bad], `pkgdoc: ${readerMessage.trimEnd()}\n`],
    [['diff', bad, '-'], `pkgdoc: ${readerMessage.trimEnd()}\n`],
    [['meta', path.join(dir, 'missing.json')], /^pkgdoc: cannot read .*missing\.json: ENOENT/],
    [['get', example, 'name', 'first'], 'pkgdoc: name is a string, not an object (looking up first)\n'],
    [['get', example, 'dist-tags', 'nope'], 'pkgdoc: no value at ["dist-tags","nope"]\n'],
    [['set', example, 'nope', 'x', '1'], /^pkgdoc: .*parent does not exist/],
    [['set', example, 'name', 'x', '1'], 'pkgdoc: name is a string, not an object\n'],
    [['set', example, 'name', '1 2'], /^pkgdoc: set: the value is not one JSON value: JSON has non-whitespace trailing characters/],
    [['set', example, 'name', '"\\uZZZZ"'], 'pkgdoc: set: the value is not one JSON value: \\u must be followed by four hexadecimal digits at line 1 column 4\n'],
    [['edit', example, '--set', 'name', '["\\u00g0"]'], 'pkgdoc: edit 1 (--set name): the value is not one JSON value: \\u must be followed by four hexadecimal digits at line 1 column 7\n'],
    [['diff', example, '-'], /^pkgdoc: standard input: not a JSON array: /, '["1.0.0",'],
    [['diff', example, '-'], 'pkgdoc: standard input: expected a JSON array of strings\n', '["1.0.0", 2]'],
  ];
  for (const [args, stderr, input] of failures) {
    const r = run(args, input);
    assert.equal(r.status, 1, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stdout.length, 0);
    if (stderr instanceof RegExp) assert.match(r.stderr, stderr);
    else assert.equal(r.stderr, stderr);
  }

  const usage = [
    [],
    ['frobnicate', example],
    ['meta'],
    ['meta', example, 'extra'],
    ['get', example],
    ['diff', example],
    ['diff', '-', '-'],
    ['set', example, 'name'],
    ['delete', example],
    ['get', '--write', example, 'name'],
    ['meta', '--span', example],
    ['set', '--write', '-', 'name', '1'],
    ['get', '--bogus', example, 'name'],
  ];
  for (const args of usage) {
    const r = run(args);
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stdout.length, 0);
    assert.match(r.stderr, /^pkgdoc: .*\nTry 'pkgdoc --help'\.\n$/);
  }
});

test('--help documents every command and option', () => {
  const help = ok(['--help']).toString();
  assert.match(help, /^Usage: pkgdoc /);
  for (const word of ['meta <file>', 'get <file> <key>', 'diff <file> (<version>... | <versions-file> | -)', 'set <file> <key>... <json>', 'delete <file> <key>', 'abbreviate <file>', 'edit <file> (--set <key>... <json> | --set-string <key>... <string> | --delete <key>...)...', 'keys <file> [<key>...]', '-r, --raw', 'Gzipped', '--write', '--span', '--max-size <bytes>', '.<name>.lock', 'Exit status']) {
    assert.ok(help.includes(word), word);
  }
  assert.equal(ok(['help']).toString(), help);
  assert.equal(ok(['--version']).toString(), require('../package.json').version + '\n');
});

test('abbreviate, get -r, edit and gzipped input', (t) => {
  const { abbreviation } = require('./helpers');
  const { applyEdits } = require('..');
  const zlib = require('node:zlib');
  const dir = tempDir(t);
  const doc = { ...chalk, description: 'colors "quoted"\n\u00e9', time: { ...chalk.time, modified: '2026-01-01T00:00:00.000Z' } };
  const plain = prettyFile(t, doc);
  const bytes = fs.readFileSync(plain);
  const gz = path.join(dir, 'doc.json.gz');
  fs.writeFileSync(gz, zlib.gzipSync(bytes));
  const publish = [
    ['--set', 'dist-tags', 'latest', '"7.0.0"'],
    ['--set', 'versions', '7.0.0', '{"name":"chalk","version":"7.0.0"}'],
    ['--delete', 'readme'],
    ['--set', 'time', 'modified', '"2026-12-24T00:00:00.000Z"'],
  ];
  const edits = [
    { keyPath: ['dist-tags', 'latest'], value: '"7.0.0"' },
    { keyPath: ['versions', '7.0.0'], value: '{"name":"chalk","version":"7.0.0"}' },
    { keyPath: ['readme'], delete: true },
    { keyPath: ['time', 'modified'], value: '"2026-12-24T00:00:00.000Z"' },
  ];
  const edited = applyEdits(bytes, edits);
  const abbreviated = new Package(bytes).abbreviate().toString() + '\n';
  assert.deepEqual(JSON.parse(abbreviated), abbreviation(doc));
  // [arguments, standard input, expected standard output]
  const cases = [
    [['abbreviate', plain], null, abbreviated],
    [['abbreviate', gz], null, abbreviated],
    [['abbreviate', '-'], zlib.gzipSync(bytes), abbreviated],
    [['get', '-r', plain, 'description'], null, `${doc.description}\n`],
    [['get', '--raw', gz, 'dist-tags', 'latest'], null, `${chalk['dist-tags'].latest}\n`],
    [['get', '-r', plain, 'dist-tags'], null, ok(['get', plain, 'dist-tags']).toString()],
    [['get', gz, 'versions', '5.0.0'], null, ok(['get', plain, 'versions', '5.0.0']).toString()],
    [['get', '--span', gz, 'time'], null, ok(['get', '--span', plain, 'time']).toString()],
    [['meta', gz], null, ok(['meta', plain]).toString()],
    [['diff', gz, '-'], '5.0.0\n', ok(['diff', plain, '-'], '5.0.0\n').toString()],
    [['edit', plain, ...publish.flat()], null, edited.toString()],
    [['edit', '-', ...publish.flat()], zlib.gzipSync(bytes), edited.toString()],
    [['edit', plain, '--', '--set', 'name', '"-x"'], null, setProperty(bytes, ['name'], '"-x"').toString()],
  ];
  for (const [args, input, expected] of cases) assert.equal(ok(args, input).toString(), expected, args.join(' '));

  // --write keeps a gzipped file gzipped.
  ok(['edit', '--write', gz, ...publish.flat()]);
  assert.deepEqual(zlib.gunzipSync(fs.readFileSync(gz)), edited);
  ok(['edit', '--write', plain, ...publish.flat()]);
  assert.deepEqual(fs.readFileSync(plain), edited);

  const truncated = path.join(dir, 'cut.json.gz');
  fs.writeFileSync(truncated, zlib.gzipSync(bytes).subarray(0, 100));
  const failures = [
    [['edit', plain, '--set', 'x', 'y', '1'], /^pkgdoc: edit 1 \(--set x y\): .*parent does not exist\n$/],
    [['edit', plain, '--delete', 'name', '--set', 'name', 'x', '1'], /^pkgdoc: edit 2 \(--set name x\): .*parent does not exist\n$/],
    [['edit', plain, '--set', 'name', '{'], /^pkgdoc: edit 1 \(--set name\): the value is not one JSON value/],
    [['abbreviate', truncated], /^pkgdoc: cannot read .*cut\.json\.gz: not a whole gzip stream: /],
  ];
  for (const [args, stderr] of failures) {
    const r = run(args);
    assert.equal(r.status, 1, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, stderr, args.join(' '));
  }
  assert.deepEqual(fs.readFileSync(plain), edited, 'a failing edit list writes nothing');
  const usage = [
    ['edit', plain],
    ['edit', plain, 'name'],
    ['edit', plain, '--set', 'name'],
    ['edit', plain, '--delete'],
    ['edit', '--set', 'name', '1'],
    ['get', '-r', '--span', plain, 'name'],
    ['abbreviate', plain, 'extra'],
    ['abbreviate', '-r', plain],
    ['set', plain, '--set', 'name', '1'],
  ];
  for (const args of usage) {
    const r = run(args);
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, /^pkgdoc: .*\nTry 'pkgdoc --help'\.\n$/);
  }
});

test('on a terminal, controls show as escapes; elsewhere the bytes go out as they are', () => {
  const { shown, write, paint } = require('../lib/cli/terminal.js');
  // [text, as a terminal shows it]
  const cases = [
    ['plain é ✓ \u{1f600}', 'plain é ✓ \u{1f600}'],
    ['tab\tand\nline\r\n', 'tab\tand\nline\r\n'],
    ['a\rb', 'a\\u000db'],
    ['\x00\x07\x08\x0b\x0c\x1b\x1f\x7f', '\\u0000\\u0007\\u0008\\u000b\\u000c\\u001b\\u001f\\u007f'],
    ['\u0080\u0085\u009b\u009f\u00a0', '\\u0080\\u0085\\u009b\\u009f\u00a0'],
    ['\u061c\u200e\u200f\u202a\u202e\u2066\u2069\u2028\u2029\u200d', '\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\\u2028\\u2029\u200d'],
    [Buffer.from([0x61, 0x9b, 0x32, 0x4a, 0xc2, 0x9b]), 'a\ufffd2J\\u009b'],
  ];
  for (const [text, expected] of cases) assert.equal(shown(text), expected, JSON.stringify(String(text)));
  // Escaped inside a JSON string, a control stays the same value.
  const json = JSON.stringify({ s: '\u0085\u202e\x7f' });
  assert.deepEqual(JSON.parse(shown(json)), JSON.parse(json));

  const sink = (isTTY) => {
    const chunks = [];
    return { isTTY, write: (c) => chunks.push(Buffer.from(c)), bytes: () => Buffer.concat(chunks) };
  };
  const raw = Buffer.from([0x1b, 0x5b, 0x32, 0x4a, 0xff, 0x0a]);
  const pipe = sink(false);
  write(pipe, paint('1', 'x'), raw, '\x1b');
  assert.deepEqual(pipe.bytes(), Buffer.concat([Buffer.from('x'), raw, Buffer.from('\x1b')]));
  const tty = sink(true);
  write(tty, paint('1', '\x1b'), raw);
  const colour = process.env.NO_COLOR ? '' : '\x1b[1m';
  assert.equal(tty.bytes().toString(), `${colour}\\u001b${colour && '\x1b[0m'}\\u001b[2J\ufffd\n`);
});

// pkgdoc on a terminal: a pseudo-terminal made by Python's pty module, which
// both standard output and standard error write to.
const PTY = 'import os, pty, sys\nsys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))';
const ptySkip = (() => {
  const r = spawnSync('python3', ['-c', 'import os, pty; os.waitstatus_to_exitcode'], { encoding: 'utf8' });
  return r.status === 0 ? false : 'no python3 with pty (3.9 or later) to make a terminal';
})();

function onTerminal(args, env) {
  const r = spawnSync('python3', ['-c', PTY, process.execPath, bin, ...args], { env: { ...process.env, ...env }, input: '', maxBuffer: 1 << 28 });
  return { status: r.status, output: r.stdout.toString().replace(/\r\n/g, '\n') };
}

test('the command line behaves like the tools people know', { skip: ptySkip }, (t) => {
  const dir = tempDir(t);
  const [, express] = fixtures().find(([name]) => name === 'express');
  const big = path.join(dir, 'express.json');
  fs.writeFileSync(big, express);
  const spaced = path.join(dir, 'spaced.json');
  fs.writeFileSync(spaced, '{"name": "x", "dist-tags": {"latest": "1.0.0"}}');
  const broken = path.join(dir, 'broken.json');
  fs.writeFileSync(broken, '{"name": "x",}');
  const people = path.join(dir, 'people.json');
  fs.writeFileSync(people, '{"name": "x", "versions": {"1.3.0": {"version": "1.3.0", "maintainers": [{"name": "ann"}, {"name": "bob", "email": "b@example.com"}], "keywords": "k"}}, "dist-tags": {"latest": "1.3.0"}}');
  const peopleText = fs.readFileSync(people, 'latin1');
  // A document that writes to the terminal: a window title (OSC 0), a clear
  // screen (CSI 2J), a clipboard write (OSC 52), a C1 control (NEL) and a
  // right-to-left override; raw in the broken one, where the reader's
  // fragment shows them.
  const evil = 'x\x1b]0;owned\x07\x1b[2J\x1b]52;c;cm0gLXJmIH4=\x07\u0085\u202e\x7f';
  const shownEvil = 'x\\u001b]0;owned\\u0007\\u001b[2J\\u001b]52;c;cm0gLXJmIH4=\\u0007\\u0085\\u202e\\u007f';
  const hostile = path.join(dir, 'hostile.json');
  fs.writeFileSync(hostile, JSON.stringify({ name: evil, 'dist-tags': { latest: evil }, versions: { '1.0.0': { name: evil, version: '1.0.0' } }, time: { modified: evil } }));
  const hostileBroken = path.join(dir, 'hostile-broken.json');
  fs.writeFileSync(hostileBroken, `{"name": "${evil}",}`);
  const versionless = path.join(dir, 'versionless.json');
  fs.writeFileSync(versionless, '{"name": "x", "dist-tags": {"latest": "1.0.0"}, "versions": {"1.0.0": {"name": "x"}}}');
  const summary = `name      chalk\nlatest    ${chalk['dist-tags'].latest}\nversions  ${Object.keys(chalk.versions).length}\nmodified  ${chalk.time.modified ?? '-'}\n`;
  const json = ok(['meta', example]).toString();
  const versions = Object.keys(chalk.versions);
  const diffOf = (list) => ok(['diff', example, '-'], JSON.stringify(list)).toString();
  const refused = /^pkgdoc: the edited text is \d+ bytes, too much for a terminal: use --write to replace .*express\.json, or redirect the output \(> new\.json\)\nTry 'pkgdoc --help'\.\n$/;
  const red = '\x1b[31mpkgdoc:\x1b[0m';
  // [point, arguments, { input, tty, env }, { status, out (stdout, or on a terminal all output), err }]
  const cases = [
    ['set refuses a large text for a terminal', ['set', big, 'dist-tags', 'next', '"1.0.0"'], { tty: true, env: { NO_COLOR: '1' } }, { status: 2, out: refused }],
    ['edit refuses it too', ['edit', big, '--delete', 'readme'], { tty: true, env: { NO_COLOR: '1' } }, { status: 2, out: refused }],
    ['a small text is printed', ['set', spaced, 'name', '"y"'], { tty: true }, { status: 0, out: '{"name": "y", "dist-tags": {"latest": "1.0.0"}}' }],
    ['--string takes the value as a string', ['set', '--string', spaced, 'dist-tags', 'next', '2.0.0-rc.1'], {}, { status: 0, out: '{"name": "x", "dist-tags": {"latest": "1.0.0", "next": "2.0.0-rc.1"}}' }],
    ['-s in edit', ['edit', '-s', spaced, '--set', 'name', 'y z', '--delete', 'dist-tags'], {}, { status: 0, out: '{"name": "y z"}' }],
    ['a missing value is a usage error', ['set', spaced, 'dist-tags', 'latest'], {}, { status: 2, err: /^pkgdoc: set: "latest" is not a JSON value\. If it is a key, the value is missing; a string value is quoted \('"latest"'\) or given with --string\nTry/ }],
    ['an unquoted version says how to quote it', ['set', spaced, 'dist-tags', 'latest', '5.0.0'], {}, { status: 1, err: /\n\(a string value is quoted, '"5\.0\.0"', or given with --string\)\n$/ }],
    ['edits are numbered from 1, in the command\'s words', ['edit', spaced, '--set', 'name', '"y"', '--set', 'no', 'such', '1'], {}, { status: 1, err: 'pkgdoc: edit 2 (--set no such): Cannot set ["no","such"]: its parent does not exist\n' }],
    ['diff takes versions as arguments', ['diff', example, versions[0], versions[1]], {}, { status: 0, out: diffOf(versions.slice(0, 2)) }],
    ['diff reads whitespace- and comma-separated versions', ['diff', example, '-'], { input: ` ${versions[0]},${versions[1]}\n\t${versions[2]} ,\n` }, { status: 0, out: diffOf(versions.slice(0, 3)) }],
    ['meta prints a summary on a terminal', ['meta', example], { tty: true, env: { NO_COLOR: '1' } }, { status: 0, out: summary }],
    ['meta --json prints JSON on a terminal', ['meta', '--json', example], { tty: true }, { status: 0, out: json }],
    ['get -e exits 4 for an absent value', ['get', '-e', example, 'dist-tags', 'nope'], {}, { status: 4, err: 'pkgdoc: no value at ["dist-tags","nope"]\n' }],
    ['get --exit-status keeps 1 for a broken document', ['get', '--exit-status', broken, 'other'], {}, { status: 1, err: /^pkgdoc: Expected this character to be '"' or '}' at line 1 column 14\n/ }],
    ['a new member is spaced as its neighbours', ['set', spaced, 'dist-tags', 'next', '"2.0.0"'], {}, { status: 0, out: '{"name": "x", "dist-tags": {"latest": "1.0.0", "next": "2.0.0"}}' }],
    ['help <command> prints its help', ['help', 'set'], {}, { status: 0, out: /^Usage: pkgdoc set \[options\] <file> <key>\.\.\. <json>\n\nSet the member [^]*\nOptions:\n {2}-s, --string\n[^]* {2}--write\n/ }],
    ['<command> --help too', ['diff', '--help'], {}, { status: 0, out: ok(['help', 'diff']).toString() }],
    ['help of no command', ['help', 'nope'], {}, { status: 2, err: /^pkgdoc: unknown command nope\n/ }],
    ['colour on a terminal', ['get', example, 'nope'], { tty: true }, { status: 1, out: `${red} no value at ["nope"]\n` }],
    ['none with NO_COLOR', ['get', example, 'nope'], { tty: true, env: { NO_COLOR: '1' } }, { status: 1, out: 'pkgdoc: no value at ["nope"]\n' }],
    ['none when piped', ['get', example, 'nope'], {}, { status: 1, err: 'pkgdoc: no value at ["nope"]\n' }],
    ['a number indexes an array', ['get', '-r', people, 'versions', '1.3.0', 'maintainers', '1', 'email'], {}, { status: 0, out: 'b@example.com\n' }],
    ['an index prints the element as it is', ['get', people, 'versions', '1.3.0', 'maintainers', '0'], {}, { status: 0, out: '{"name": "ann"}\n' }],
    ['the span of an element is in the file', ['get', '--span', people, 'versions', '1.3.0', 'maintainers', '1', 'name'], {}, { status: 0, out: `{"start":${peopleText.indexOf('"bob"')},"end":${peopleText.indexOf('"bob"') + 5}}\n` }],
    ['an index past the end finds nothing', ['get', '-e', people, 'versions', '1.3.0', 'maintainers', '2', 'name'], {}, { status: 4, err: 'pkgdoc: no value at ["versions","1.3.0","maintainers","2","name"]\n' }],
    ['a key into an array, in plain words', ['get', people, 'versions', '1.3.0', 'maintainers', 'name'], {}, { status: 1, err: 'pkgdoc: versions 1.3.0 maintainers is an array, not an object: index it with a number (0 is the first element), not name\n' }],
    ['a key into a string, in plain words', ['get', people, 'versions', '1.3.0', 'keywords', '0'], {}, { status: 1, err: 'pkgdoc: versions 1.3.0 keywords is a string, not an object (looking up 0)\n' }],
    ['a key past an element, in plain words', ['get', people, 'versions', '1.3.0', 'maintainers', '0', 'name', 'x'], {}, { status: 1, err: 'pkgdoc: versions 1.3.0 maintainers 0 name is a string, not an object (looking up x)\n' }],
    ['set through an array, in plain words', ['set', people, 'versions', '1.3.0', 'maintainers', '0', '1'], {}, { status: 1, err: 'pkgdoc: versions 1.3.0 maintainers is an array, not an object: set and delete reach object members only\n' }],
    ['edit through a string, in plain words', ['edit', people, '--set', 'name', '"y"', '--delete', 'name', 'x'], {}, { status: 1, err: 'pkgdoc: edit 2 (--delete name x): name is a string, not an object\n' }],
    ['a dotted key gets a hint', ['get', people, 'dist-tags.latest'], {}, { status: 1, err: 'pkgdoc: no value at ["dist-tags.latest"]; keys are separate arguments: dist-tags latest\n' }],
    ['a version key gets none', ['get', people, 'versions', '9.9.9'], {}, { status: 1, err: 'pkgdoc: no value at ["versions","9.9.9"]\n' }],
    ['keys lists the member names in order', ['keys', people, 'versions', '1.3.0'], {}, { status: 0, out: 'version\nmaintainers\nkeywords\n' }],
    ['keys of the document', ['keys', people], {}, { status: 0, out: 'name\nversions\ndist-tags\n' }],
    ['keys of an array are its indices', ['keys', people, 'versions', '1.3.0', 'maintainers'], {}, { status: 0, out: '0\n1\n' }],
    ['keys --json gives the names as written', ['keys', '--json', hostile], {}, { status: 0, out: '["name","dist-tags","versions","time"]\n' }],
    ['keys of a string', ['keys', people, 'name'], {}, { status: 1, err: 'pkgdoc: name is a string, which has no keys\n' }],
    ['keys -e of nothing', ['keys', '-e', people, 'nope'], {}, { status: 4, err: 'pkgdoc: no value at ["nope"]\n' }],
    ['--set-string beside --set', ['edit', spaced, '--set-string', 'dist-tags', 'latest', '2.0.0', '--set', 'count', '2'], {}, { status: 0, out: '{"name": "x", "dist-tags": {"latest": "2.0.0"}, "count": 2}' }],
    ['--set-string needs a value', ['edit', spaced, '--set-string', 'name'], {}, { status: 2, err: /^pkgdoc: edit 1 \(--set-string\): --set-string needs a key path and a string\n/ }],
    ['pick of a manifest without a version fails', ['pick', versionless, 'latest'], {}, { status: 1, err: 'pkgdoc: the manifest picked for latest has no version string (--json prints it)\n' }],
    ['pick --json prints it', ['pick', '--json', versionless, 'latest'], {}, { status: 0, out: '{\n  "name": "x"\n}\n' }],
    ['meta on a terminal escapes controls', ['meta', hostile], { tty: true, env: { NO_COLOR: '1' } }, { status: 0, out: `name      ${shownEvil}\nlatest    ${shownEvil}\nversions  1\nmodified  ${shownEvil}\n` }],
    ['and keeps its own colours', ['meta', hostile], { tty: true }, { status: 0, out: new RegExp(`^\x1b\\[1mname      \x1b\\[0m${shownEvil.replace(/[[\]\\]/g, '\\$&')}\n`) }],
    ['get -r on a terminal escapes controls', ['get', '-r', hostile, 'name'], { tty: true }, { status: 0, out: `${shownEvil}\n` }],
    ['but not to a pipe', ['get', '-r', hostile, 'name'], {}, { status: 0, out: `${evil}\n` }],
    ['npm\'s message on a terminal escapes the name', ['pick', hostile, '^2'], { tty: true, env: { NO_COLOR: '1' } }, { status: 1, out: `pkgdoc: Invalid package name "${shownEvil}" of package "${shownEvil}@^2": name can only contain URL-friendly characters.\n` }],
    // eslint-disable-next-line no-control-regex
    ['the reader\'s fragment on a terminal escapes the bytes', ['meta', hostileBroken], { tty: true, env: { NO_COLOR: '1' } }, { status: 1, out: /^pkgdoc: Control character [^\x00-\x08\x0b-\x1f\x7f-\x9f]*"x\\u001b\]0;owne\n[^\x00-\x08\x0b-\x1f\x7f-\x9f]*$/ }],
    ['keys on a terminal escapes names', ['keys', hostile, 'versions', '1.0.0'], { tty: true }, { status: 0, out: 'name\nversion\n' }],
  ];
  // --json on a terminal is still the exact JSON: the escapes are JSON's.
  for (const args of [['meta', '--json', hostile], ['keys', '--json', hostile, 'versions', '1.0.0'], ['get', hostile, 'versions']]) {
    const { status, output } = onTerminal(args);
    assert.equal(status, 0, output);
    // eslint-disable-next-line no-control-regex
    assert.doesNotMatch(output, /[\x00-\x09\x0b-\x1f\x7f-\x9f\u202e]/, args.join(' '));
    const piped = run(args);
    assert.deepEqual(JSON.parse(output), JSON.parse(piped.stdout), args.join(' '));
  }
  for (const [point, args, { input, tty, env }, expected] of cases) {
    let status;
    let output;
    let stderr = '';
    if (tty) ({ status, output } = onTerminal(args, env));
    else {
      const r = spawnSync(process.execPath, [bin, ...args], { input: input ?? '', env: { ...process.env, ...env } });
      ({ status } = r);
      output = r.stdout.toString();
      stderr = r.stderr.toString();
    }
    const check = (actual, want, what) => {
      if (want instanceof RegExp) assert.match(actual, want, `${point}: ${what}`);
      else assert.equal(actual, want, `${point}: ${what}`);
    };
    assert.equal(status, expected.status, `${point}: ${output}${stderr}`);
    if (expected.out !== undefined) check(output, expected.out, 'output');
    if (expected.err !== undefined) check(stderr, expected.err, 'standard error');
    if (!tty && expected.err === undefined) assert.equal(stderr, '', `${point}: standard error`);
  }
});
