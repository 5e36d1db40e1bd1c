'use strict';

// `pkgdoc serve`: its options, its log lines and its stop on SIGINT or
// SIGTERM. The first line on standard output is the server's URL; access
// lines follow there, errors go to standard error.
const { createServer } = require('../serve');

const HELP = `Usage: pkgdoc serve [options] <directory | registry URL>

Serve npm clients the documents and tarballs of a directory (<name>.json,
@scope/<name>.json, <name>/-/<file>.tgz) or of an upstream registry, with
the tarball URLs pointed at this server, the install document for clients
that ask for it, and the versions the policy holds back left out, their
tarballs too. Read-only: other methods than GET and HEAD get 405.

Options:
  --port <n>           Port to listen on (4873; 0 picks a free one).
  --host <address>     Address to listen on (127.0.0.1).
  --url <url>          Public URL that tarball URLs point at (the listening
                       address by default; never the request's Host).
  --before <date>      Hold back the versions published after <date>.
  --exclude <range>    Hold back the versions in a semver range.
  --timeout <seconds>  The most an upstream may take over a document, or
                       stay silent within a tarball (30); then 504.
  --max-size <bytes>   The most an upstream document may decode to
                       (1073741824, 1 GiB); larger ones get 502.
  --cache-size <bytes> The most the served bytes kept take (536870912).
  --max-age <seconds>  How long an upstream document is served before it is
                       checked again with its ETag, in the background (60);
                       with 0, every request waits for the check.
  --log <format>       Access lines as text (method, path, status, bytes,
                       ms), json (one object a line) or none.
  -h, --help           Print this help.
`;

const OPTIONS = {
  '--port': ['port', (t) => integer(t, '--port', 0, 65535)],
  '--host': ['host', (t) => t],
  '--url': ['url', (t) => t],
  '--before': ['before', (t) => (Number.isNaN(Date.parse(t)) ? fail(`--before needs a date, not ${t}`) : t)],
  '--exclude': ['exclude', (t) => t],
  '--timeout': ['timeout', (t) => seconds(t, '--timeout', 1)],
  '--max-size': ['maxSize', (t) => integer(t, '--max-size', 1, 2 ** 32 - 1)],
  '--cache-size': ['cacheSize', (t) => integer(t, '--cache-size', 0, Number.MAX_SAFE_INTEGER)],
  '--max-age': ['maxAge', (t) => seconds(t, '--max-age', 0)],
  '--log': ['log', (t) => (['text', 'json', 'none'].includes(t) ? t : fail(`--log takes text, json or none, not ${t}`))],
};

// A wrong command line: exit status 2.
function fail(message) {
  throw Object.assign(new Error(message), { usage: true });
}

function integer(text, name, min, max) {
  const n = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  return n >= min && n <= max ? n : fail(`${name} takes a whole number from ${min} to ${max}`);
}

// Seconds as milliseconds, at least `min` of them.
function seconds(text, name, min) {
  const ms = /^[0-9]+(\.[0-9]+)?$/.test(text) ? Math.round(Number(text) * 1000) : NaN;
  return ms >= min && ms <= 2 ** 31 - 1 ? ms : fail(`${name} takes a number of seconds`);
}

function parse(argv, defaults) {
  const options = { port: 4873, host: '127.0.0.1', log: 'text', ...defaults };
  const positional = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    if (!arg.startsWith('--') || arg === '--') {
      positional.push(...(arg === '--' ? argv.slice(i + 1) : [arg]));
      if (arg === '--') break;
      continue;
    }
    const eq = arg.indexOf('=');
    const name = eq < 0 ? arg : arg.slice(0, eq);
    if (!Object.hasOwn(OPTIONS, name)) fail(`unknown option ${arg}`);
    const text = eq < 0 ? argv[++i] : arg.slice(eq + 1);
    if (text === undefined) fail(`${name} needs a value`);
    const [key, read] = OPTIONS[name];
    options[key] = read(text);
  }
  if (positional.length !== 1) fail('usage: pkgdoc serve [options] <directory | registry URL>');
  return { options, source: positional[0] };
}

// Control characters and spaces in a request target would break a line.
const printable = (text) => String(text).replace(/[^\x21-\x7e]/g, (c) => encodeURIComponent(c));

function logger(format) {
  // A reader of the log that goes away (pkgdoc serve | head -1, to learn the
  // URL) ends the access lines, not the server.
  let stdout = true;
  process.stdout.removeAllListeners('error').on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
    stdout = false;
  });
  return (entry) => {
    if (entry.type === 'error') {
      const cause = entry.cause instanceof Error ? entry.cause.message : entry.cause;
      const where = entry.method ? `${entry.method} ${printable(entry.path)} ${entry.status}: ` : '';
      process.stderr.write(`pkgdoc serve: ${where}${entry.message}${cause ? ` (${printable(cause).replace(/%20/g, ' ')})` : ''}\n`);
    } else if (!stdout) {
      // nothing: the access lines had no reader left
    } else if (format === 'json') {
      const { type, ...line } = entry;
      process.stdout.write(`${JSON.stringify({ time: new Date().toISOString(), ...line, ms: Number(entry.ms.toFixed(3)) })}\n`);
    } else if (format === 'text') {
      process.stdout.write(`${entry.method} ${printable(entry.path)} ${entry.status} ${entry.bytes} ${entry.ms.toFixed(1)}ms${entry.complete ? '' : ' aborted'}\n`);
    }
  };
}

// Runs until SIGINT or SIGTERM: then stops taking connections, lets the
// requests in flight finish (for up to 10 s) and resolves. `defaults`: the
// options given before the command name (--max-size).
async function serve(argv, defaults = {}) {
  const parsed = parse(argv, defaults);
  if (parsed.help) {
    process.stdout.write(HELP);
    return;
  }
  const { options, source } = parsed;
  let server;
  try {
    server = createServer({ ...options, source, log: logger(options.log) });
  } catch (error) {
    if (error instanceof TypeError || error instanceof RangeError || error.code === 'InvalidArg') fail(error.message);
    throw error;
  }
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, options.host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const address = server.address();
  const host = address.family === 'IPv6' || address.family === 6 ? `[${address.address}]` : address.address;
  process.stdout.write(`http://${host}:${address.port}/\n`);
  await new Promise((resolve) => {
    const stop = (signal) => {
      process.off('SIGINT', stop).off('SIGTERM', stop);
      process.stderr.write(`pkgdoc serve: ${signal}, stopping\n`);
      server.close(resolve);
      server.closeIdleConnections();
      setTimeout(() => server.closeAllConnections(), 10_000).unref();
    };
    process.on('SIGINT', stop).on('SIGTERM', stop);
  });
}

module.exports = { serve, HELP };
