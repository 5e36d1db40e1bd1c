#!/usr/bin/env node
'use strict';

// pkgdoc on the command line: the module's questions and edits over files.
// Exit codes: 0 done, 1 the document or a file failed, 2 the command line is
// wrong, 4 get --exit-status found no value.
//
// Each command is one entry of COMMANDS (its usage, its help and the
// function that runs it) and each option one entry of OPTIONS (the commands
// it applies to): the help texts are made from the two tables.

const fs = require('fs');
const { Package, setProperty, deleteProperty, applyEdits } = require('../index.js');
const { checkValue } = require('../lib/edit.js');
const { readDocument, MAX_TEXT, DEFAULT_MAX_SIZE } = require('../lib/cli/input.js');
const { writeEdited, writeWhole } = require('../lib/cli/write.js');
const { write, paint } = require('../lib/cli/terminal.js');
const { locate, keysOf, explainEdit, PathError } = require('../lib/cli/path.js');

class UsageError extends Error {}

// A failure with its own exit status.
class ExitError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

const COMMANDS = {
  meta: {
    usage: 'meta <file>',
    help: `Print the document's summary. On a terminal: its name, latest version,
number of versions and time of change. Otherwise, or with --json, the summary
as JSON: name, description, readme, repository, maintainers, distTags, time,
isUnpublished and versionKeys.`,
    args: [1, 1],
    run: meta,
  },
  abbreviate: {
    usage: 'abbreviate <file>',
    help: `Print the abbreviated document that npm clients ask for at install time:
name, modified, dist-tags, and of each version only what installing needs, as
compact JSON.`,
    args: [1, 1],
    run: abbreviate,
  },
  get: {
    usage: 'get <file> <key>...',
    help: `Print the raw JSON text of the value at the key path, exactly as it is in
the file.`,
    args: [2, Infinity],
    run: get,
  },
  keys: {
    usage: 'keys <file> [<key>...]',
    help: `Print the member names of the object at the key path (of the document
without one), one a line, in the file's order; of an array, its indices.
With --json, a JSON array of the names as they are written in the file.`,
    args: [1, Infinity],
    run: keys,
  },
  diff: {
    usage: 'diff <file> (<version>... | <versions-file> | -)',
    help: `Compare the document's versions with the ones given and print the added
versions, each with the byte span of its manifest, and the removed ones. The
versions are the arguments; a single argument that names a file, or - for
standard input, gives them as a JSON array of strings or separated by
whitespace or commas.`,
    args: [2, Infinity],
    run: diff,
  },
  set: {
    usage: 'set <file> <key>... <json>',
    help: `Set the member at the key path to the JSON value <json>, adding it when
missing. A string value is quoted ('"1.0.0"'), or given with --string.`,
    args: [3, Infinity],
    run: set,
  },
  delete: {
    usage: 'delete <file> <key>...',
    help: `Remove the member at the key path, with one comma next to it. A missing
member leaves the text as it is.`,
    args: [2, Infinity],
    run: remove,
  },
  edit: {
    usage: 'edit <file> (--set <key>... <json> | --set-string <key>... <string> | --delete <key>...)...',
    help: `Make several edits at once, in the order given, each as set or delete
would; the text is copied once. --set-string takes its value as a string
(--set dist-tags latest '"1.0.0"' is --set-string dist-tags latest 1.0.0).
In edit, --set, --set-string and --delete always start an edit; edits are
numbered from 1 in messages.`,
    args: [2, Infinity],
    run: edit,
  },
  index: {
    usage: 'index <file> [<out>]',
    help: `Write the indexed form of the document (the document, then an index that
Package.open() and Package.fromIndexed() read instead of the whole text) to
<out>, or in place of <file>, in one rename. Every command reads indexed files
as it reads JSON.`,
    args: [1, 2],
    run: index,
  },
  pick: {
    usage: 'pick <file> <spec> [--before <date>] [--node <version>] [--json]',
    help: `Print the version an install of <spec> (a tag, version or range) picks from
the document, as npm picks it. Exits 1 with npm's message when nothing
matches.`,
    args: [2, 2],
    run: pick,
  },
  serve: {
    usage: 'serve <directory | registry URL> [--port <n>] [--before <date>] [...]',
    help: `Serve npm clients the documents and tarballs of a directory or an
upstream registry, read-only, with tarball URLs pointed at the server and
the versions a policy holds back left out. Prints its URL first. 'pkgdoc
serve --help' lists its options.`,
    args: [0, Infinity],
    // Its options are its own (lib/serve/cli.js), and so is its help.
    ownArgs: true,
    helpText: () => require('../lib/serve/cli.js').HELP,
    run: (args, options) => require('../lib/serve/cli.js').serve(args, { maxSize: options.maxSize }).catch((error) => {
      throw error.usage ? new UsageError(error.message) : error;
    }),
  },
};

const ALL = Object.keys(COMMANDS);
// The options after the command name's, in help order. `value` parses the
// option's argument where it takes one.
const OPTIONS = [
  { names: ['--json'], key: 'json', commands: ['meta', 'keys', 'pick'], help: 'meta: print the summary as JSON, on a terminal too; keys: print the names as a JSON array; pick: print the whole manifest.' },
  { names: ['--before'], key: 'before', value: parseDate, arg: '<date>', commands: ['pick'], help: 'Take only the versions published by <date>.' },
  { names: ['--node'], key: 'node', value: parseNode, arg: '<version>', commands: ['pick'], help: "Check engines.node against <version> (this Node's by default)." },
  { names: ['--span'], key: 'span', commands: ['get'], help: 'Print the byte span {"start","end"} instead of the text.' },
  { names: ['-r', '--raw'], key: 'raw', commands: ['get'], help: 'Print a string value decoded, without quotes (other values as they are).' },
  { names: ['-e', '--exit-status'], key: 'exitStatus', commands: ['get', 'keys'], help: 'Exit with 4 instead of 1 when there is no value at the key path.' },
  { names: ['-s', '--string'], key: 'string', commands: ['set', 'edit'], help: 'Take every value as a string: 1.0.0 sets "1.0.0" (in edit, the value of every --set).' },
  {
    names: ['--write'],
    key: 'write',
    commands: ['set', 'delete', 'edit'],
    help: `Replace <file> instead of printing the result. <file> must be a regular
file (or a symbolic link to one). The new text goes to a
temporary file in the same directory, is flushed to disk and renamed over
<file>, so <file> holds either the old text or the new one, never a part. A
gzipped <file> is written back gzipped. Other hard links keep the old text;
the directory must be writable. pkgdoc processes writing one file take turns
through a lock file beside it (.<name>.lock), and each edits the text as the
previous one left it, so no edit is lost. A lock left by a process that no
longer runs on this host is taken over; one held for more than a minute is
an error; a signal while waiting ends the wait, and pkgdoc with it. A program other than pkgdoc that changes <file> meanwhile is
noticed before the rename: the edit is made again on its text, and after
five such changes pkgdoc fails and leaves <file> as it found it. Without
--write, set and edit refuse to print more than 64 KiB to a terminal.`,
  },
  {
    names: ['--max-size'],
    arg: '<bytes>',
    key: 'maxSize',
    value: parseSize,
    commands: ALL,
    help: `The most a gzipped input may unpack to (1073741824, 1 GiB, by default).
Unpacking stops there with an error.`,
  },
];

const HELP_TAIL = `Keys are member names, one an argument (dist-tags latest, not dist-tags.latest).
In get and keys, a number indexes an array (maintainers 0 is the first
maintainer); in an object, "0" names a member 0.
get, set and delete read the text only as far as the key path needs; meta
and diff check the whole document first.
Byte spans are offsets into the file (into the unpacked text, for a gzipped
file), end exclusive. set, delete and edit change only the bytes of the
edits: formatting and key order elsewhere stay as they are, and a new member
is spaced as its neighbours are.
Colour is used on a terminal only, and never when NO_COLOR is set. On a
terminal, control characters of what is printed show as \\u escapes (a
document cannot set the title or clear the screen); to a pipe or a file the
output is unchanged.

Exit status: 0 on success; 1 when a file cannot be read or written, the
text does not read, get or keys finds no value, or pick finds no version;
2 for a wrong command line; 4 when get or keys --exit-status finds no value.

Examples:
  pkgdoc meta chalk.json
  pkgdoc get chalk.json dist-tags latest
  pkgdoc get -r chalk.json versions 5.0.0 maintainers 0 name
  pkgdoc keys chalk.json versions
  pkgdoc get -r chalk.json.gz description
  pkgdoc abbreviate chalk.json.gz > chalk.install.json
  pkgdoc get --span chalk.json versions 5.0.0
  pkgdoc diff chalk.json 5.0.0 5.0.1
  pkgdoc set --write chalk.json dist-tags next -s 6.1.0-rc.1
  pkgdoc delete - readme < chalk.json > chalk-without-readme.json
  pkgdoc edit --write chalk.json --set dist-tags latest '"6.1.0"' \\
    --set time modified '"2026-12-24T00:00:00.000Z"' --delete dist-tags next
`;

// Text broken into lines of at most `width` columns after `indent`.
function wrap(text, indent, width = 79 - indent.length) {
  const lines = [];
  let line = '';
  for (const word of text.split(/\s+/)) {
    if (line !== '' && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else line = line === '' ? word : `${line} ${word}`;
  }
  if (line !== '') lines.push(line);
  return lines.map((l) => indent + l).join('\n');
}

function optionLines(option, indent) {
  const names = option.names.join(', ') + (option.value ? ` ${option.arg}` : '');
  return `${indent}${names}\n${wrap(option.help, indent + '    ')}`;
}

function help() {
  const commands = Object.values(COMMANDS).map((c) => `  ${c.usage}\n${wrap(c.help, '      ')}`);
  return `Usage: pkgdoc <command> [options] <file> [arguments]
       pkgdoc help <command>

Reads an npm package document (or any JSON text, for get, set, delete and
edit) from <file>, or from standard input when <file> is -. Gzipped input
(a .json.gz file, say) is recognised by its first bytes and unpacked.

Commands:
${commands.join('\n')}

Options (the commands they apply to in brackets):
${OPTIONS.map((o) => optionLines({ ...o, help: `[${o.commands === ALL ? 'all' : o.commands.join(', ')}] ${o.help}` }, '  ')).join('\n')}
  --
      Ends the options: later arguments starting with - are keys.
  -h, --help
      Print this help, or with a command, the command's.
  --version
      Print the version.

${HELP_TAIL}`;
}

function commandHelp(name) {
  const command = COMMANDS[name];
  if (command.helpText) return command.helpText();
  const options = OPTIONS.filter((o) => o.commands.includes(name));
  return `Usage: pkgdoc ${name} [options] ${command.usage.slice(name.length + 1)}

${command.help}

Options:
${options.map((o) => optionLines(o, '  ')).join('\n')}
  -h, --help
      Print this help.

See 'pkgdoc --help' for keys, spans and exit status.
`;
}

// In edit, the arguments that start an edit.
const EDITS = { '--set': Symbol('--set'), '--set-string': Symbol('--set-string'), '--delete': Symbol('--delete') };

function parseArgs(argv) {
  const options = { help: false, version: false, maxSize: DEFAULT_MAX_SIZE, given: new Set() };
  for (const option of OPTIONS) if (!option.value) options[option.key] = false;
  const positional = [];
  let rest = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (Object.hasOwn(COMMANDS, positional[0] ?? '') && COMMANDS[positional[0]].ownArgs) {
      positional.push(...argv.slice(i));
      break;
    }
    if (positional[0] === 'edit' && Object.hasOwn(EDITS, arg)) {
      positional.push(EDITS[arg]);
      continue;
    }
    if (rest || arg === '-' || !arg.startsWith('-')) {
      positional.push(arg);
      continue;
    }
    if (arg === '--') rest = true;
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg === '--version') options.version = true;
    else {
      const [name, inline] = arg.startsWith('--') && arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
      const option = OPTIONS.find((o) => o.names.includes(name));
      if (option === undefined || (inline !== undefined && !option.value)) throw new UsageError(`unknown option ${arg}`);
      options[option.key] = option.value ? option.value(inline ?? argv[++i]) : true;
      options.given.add(option);
    }
  }
  return { options, positional };
}

function parseSize(text) {
  const size = /^[0-9]+$/.test(text ?? '') ? Number(text) : NaN;
  if (!(size >= 1 && size <= MAX_TEXT)) throw new UsageError(`--max-size takes a number of bytes from 1 to ${MAX_TEXT}`);
  return size;
}

function parseDate(text) {
  if (text === undefined) throw new UsageError('--before needs a date');
  if (Number.isNaN(Date.parse(text))) throw new UsageError(`--before needs a date, not ${text}`);
  return text;
}

function parseNode(text) {
  if (text === undefined) throw new UsageError('--node needs a version');
  return text;
}

// Everything printed goes through `write`, which shows a document's control
// characters escaped on a terminal.
function out(...pieces) {
  write(process.stdout, ...pieces);
}

// The bytes of whitespace before the document's value: Package offsets count
// from the value, the command prints offsets into the file.
function leadingSpace(bytes) {
  let n = 0;
  while (n < bytes.length && (bytes[n] === 0x20 || bytes[n] === 0x0a || bytes[n] === 0x0d || bytes[n] === 0x09)) n++;
  return n;
}

async function meta([file], options) {
  const summary = new Package(await readDocument(file, options)).getMetaInfo();
  if (options.json || !process.stdout.isTTY) {
    out(JSON.stringify(summary, null, 2) + '\n');
    return;
  }
  const label = (text) => paint('1', text.padEnd(10));
  const field = (value) => (typeof value === 'string' ? value : '-');
  out(
    label('name'), `${field(summary.name)}\n`,
    label('latest'), `${field(summary.distTags && summary.distTags.latest)}\n`,
    label('versions'), `${summary.versionKeys.length}\n`,
    label('modified'), `${field(summary.time && summary.time.modified)}\n`,
  );
}

// No value at `keys`: the failure, with a hint when the keys were written
// with dots (dist-tags.latest) and the keys between the dots find a value.
function noValue(bytes, keys, options) {
  let hint = '';
  if (keys.some((k) => k.includes('.'))) {
    const split = keys.flatMap((k) => k.split('.'));
    let found = null;
    try {
      found = locate(bytes, split);
    } catch {
      // The split path does not read either: no hint.
    }
    if (found !== null) hint = `; keys are separate arguments: ${split.join(' ')}`;
  }
  return new ExitError(`no value at ${JSON.stringify(keys)}${hint}`, options.exitStatus ? 4 : 1);
}

async function get([file, ...keys], options) {
  if (options.span && options.raw) throw new UsageError('--span and --raw do not go together');
  const bytes = await readDocument(file, options);
  const span = locate(bytes, keys);
  if (span === null) throw noValue(bytes, keys, options);
  const text = bytes.subarray(span.start, span.end);
  if (options.span) out(JSON.stringify(span) + '\n');
  else if (options.raw && text[0] === 0x22) out(JSON.parse(new TextDecoder().decode(text)) + '\n');
  else out(Buffer.concat([text, Buffer.from('\n')]));
}

async function keys([file, ...path], options) {
  const bytes = await readDocument(file, options);
  const names = keysOf(bytes, path);
  if (names === null) throw noValue(bytes, path, options);
  if (options.json) out(`[${names.map((n) => n.text).join(',')}]\n`);
  else out(names.map((n) => `${n.name}\n`).join(''));
}

async function abbreviate([file], options) {
  const pkg = new Package(await readDocument(file, options));
  out(Buffer.concat([pkg.abbreviate(), Buffer.from('\n')]));
}

// Versions given as a JSON array of strings, or separated by whitespace or
// commas.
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
  return text.split(/[\s,]+/).filter((version) => version !== '');
}

function isFile(name) {
  try {
    return !fs.statSync(name).isDirectory();
  } catch {
    return false;
  }
}

async function diff([file, ...given], options) {
  let versions = given;
  if (given.length === 1 && (given[0] === '-' || isFile(given[0]))) {
    if (file === '-' && given[0] === '-') throw new UsageError('only one of <file> and the versions can be -');
    versions = parseVersions(await readDocument(given[0], options), given[0] === '-' ? 'standard input' : given[0]);
  }
  const bytes = await readDocument(file, options);
  const { addedVersions, removedVersions } = new Package(bytes).diff(versions);
  const lead = leadingSpace(bytes);
  // One entry a line: a document can have thousands of versions.
  const lines = (entries) => (entries.length === 0 ? '[]' : `[\n${entries.map((e) => '    ' + e).join(',\n')}\n  ]`);
  const added = addedVersions.map(([v, [s, e]]) => `[${JSON.stringify(v)}, [${s + lead}, ${e + lead}]]`);
  const removed = removedVersions.map((v) => JSON.stringify(v));
  out(`{\n  "addedVersions": ${lines(added)},\n  "removedVersions": ${lines(removed)}\n}\n`);
}

// The value of a set, as it will be written: with --string the argument as
// a JSON string, else the argument, which must be JSON. An argument that
// cannot begin a JSON value is most often a key whose value was forgotten.
function valueOf(text, options, where) {
  if (options.string) return JSON.stringify(text);
  if (!/^\s*(["{[0-9-]|(true|false|null)(?![A-Za-z0-9_.-]))/.test(text)) {
    throw new UsageError(
      `${where}: ${JSON.stringify(text)} is not a JSON value. If it is a key, the value is missing; ` +
        `a string value is quoted ('"${text}"') or given with --string`,
    );
  }
  try {
    checkValue(Buffer.from(text));
  } catch (error) {
    const hint = /^\s*["{[]/.test(text) ? '' : `\n(a string value is quoted, '"${text}"', or given with --string)`;
    throw new Error(`${where}: the value is not one JSON value: ${error.message.replace(/\n+$/, '')}${hint}`);
  }
  return text;
}

// An edit that cannot reach its place fails in plain words ("name is a
// string, not an object"); the module's own message stays for the rest.
// `text` gives the text the edit was made on.
function plainly(error, text, keys) {
  if (error.code !== 'ParentNotObject' && !/^invalid type: /.test(error.message)) return error;
  const words = explainEdit(text(), keys);
  return words === null ? error : new PathError(words);
}

async function set(args, options) {
  const file = args[0];
  const keys = args.slice(1, -1);
  const value = valueOf(args[args.length - 1], options, 'set');
  await editFile(file, (bytes) => {
    try {
      return setProperty(bytes, keys, value);
    } catch (error) {
      throw plainly(error, () => bytes, keys);
    }
  }, options);
}

async function remove([file, ...keys], options) {
  await editFile(file, (bytes) => {
    try {
      return deleteProperty(bytes, keys);
    } catch (error) {
      throw plainly(error, () => bytes, keys);
    }
  }, options);
}

// The edits of `edit`: each --set takes keys and a JSON value (its last
// argument), each --set-string keys and a string, each --delete keys.
// `label` names an edit in messages.
function parseEdits(args, options) {
  const edits = [];
  for (const arg of args) {
    if (typeof arg === 'symbol') edits.push({ kind: arg.description, words: [] });
    else if (edits.length === 0) throw new UsageError('an edit starts with --set, --set-string or --delete');
    else edits[edits.length - 1].words.push(arg);
  }
  if (edits.length === 0) throw new UsageError(`usage: pkgdoc ${COMMANDS.edit.usage}`);
  return edits.map(({ kind, words }, index) => {
    const isSet = kind !== '--delete';
    const keys = isSet ? words.slice(0, -1) : words;
    const label = `edit ${index + 1} (${kind}${keys.map((k) => ' ' + k).join('')})`;
    if (kind === '--set' && words.length < 2) throw new UsageError(`${label}: --set needs a key path and a JSON value`);
    if (kind === '--set-string' && words.length < 2) throw new UsageError(`${label}: --set-string needs a key path and a string`);
    if (!isSet && words.length < 1) throw new UsageError(`${label}: --delete needs a key path`);
    if (!isSet) return { keyPath: keys, delete: true, label };
    const text = words[words.length - 1];
    const value = kind === '--set-string' ? JSON.stringify(text) : valueOf(text, options, label);
    return { keyPath: keys, value, label };
  });
}

async function edit([file, ...args], options) {
  if (typeof file !== 'string') throw new UsageError(`usage: pkgdoc ${COMMANDS.edit.usage}`);
  const edits = parseEdits(args, options);
  const list = edits.map(({ keyPath, value, delete: del }) => (del ? { keyPath, delete: true } : { keyPath, value }));
  await editFile(
    file,
    (bytes) => {
      try {
        return applyEdits(bytes, list);
      } catch (error) {
        // The module numbers edits from 0; the command from 1, in its own words.
        if (!Number.isInteger(error.index) || !(error.cause instanceof Error)) throw error;
        // In plain words, on the text the edits before it left.
        const before = () => (error.index === 0 ? bytes : applyEdits(bytes, list.slice(0, error.index)));
        const cause = plainly(error.cause, before, list[error.index].keyPath);
        throw new Error(`${edits[error.index].label}: ${cause.message}`);
      }
    },
    options,
  );
}

async function index([file, to], options) {
  if (to === undefined) {
    if (file === '-') throw new UsageError('index needs <out> to write standard input to');
    await writeEdited(file, (bytes) => bytes, options, 'indexed');
    return;
  }
  writeWhole(to, new Package(await readDocument(file, options)).toIndexed());
}

async function pick([file, spec], options) {
  const opts = {};
  if (options.before !== undefined) opts.before = options.before;
  if (options.node !== undefined) opts.nodeVersion = options.node;
  const manifest = new Package(await readDocument(file, options)).pickManifest(spec, opts);
  if (options.json) out(JSON.stringify(manifest, null, 2) + '\n');
  else if (typeof manifest.version === 'string') out(`${manifest.version}\n`);
  else throw new Error(`the manifest picked for ${spec} has no version string (--json prints it)`);
}

// More than a screenful of text, printed to a terminal, is a mistake more
// often than not.
const TERMINAL_LIMIT = 64 * 1024;

// Prints `change` of the document, or with --write replaces the file with it.
async function editFile(file, change, options) {
  if (options.write) {
    await writeEdited(file, change, options);
    return;
  }
  const text = change(await readDocument(file, options));
  if (process.stdout.isTTY && text.length > TERMINAL_LIMIT) {
    throw new UsageError(`the edited text is ${text.length} bytes, too much for a terminal: use --write to replace ${file}, or redirect the output (> new.json)`);
  }
  out(text);
}

async function main(argv) {
  const { options, positional } = parseArgs(argv);
  if (positional[0] === 'help' && positional.length > 1) {
    if (!Object.hasOwn(COMMANDS, positional[1])) throw new UsageError(`unknown command ${positional[1]}`);
    out(commandHelp(positional[1]));
    return;
  }
  if (options.help || positional[0] === 'help') {
    out(Object.hasOwn(COMMANDS, positional[0]) ? commandHelp(positional[0]) : help());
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
  for (const option of options.given) {
    if (!option.commands.includes(name)) throw new UsageError(`${option.names[option.names.length - 1]} does not apply to ${name}`);
  }
  if (args.length < command.args[0] || args.length > command.args[1]) {
    throw new UsageError(`usage: pkgdoc ${command.usage}`);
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
  const prefix = paint('31', 'pkgdoc:');
  if (error instanceof UsageError) {
    write(process.stderr, prefix, ` ${message}\nTry 'pkgdoc --help'.\n`);
    process.exitCode = 2;
  } else {
    write(process.stderr, prefix, ` ${message}\n`);
    process.exitCode = error instanceof ExitError ? error.status : 1;
  }
});
