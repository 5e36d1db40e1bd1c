'use strict';

// `pkgdoc/serve`: a registry server in front of a directory of documents or
// an upstream registry, on transform(). It answers GET and HEAD only, points
// tarball URLs at its own public URL (from the options or the listening
// address, never from the request), holds back the versions its policy
// drops, tarballs included, and keeps the bytes it serves per document and
// variant.
const http = require('http');
const { Package } = require('../index.js');
const { route, wantsInstall, acceptsGzip, matchesEtag, INSTALL } = require('./serve/route');
const { createDirectory } = require('./serve/directory');
const { createUpstream } = require('./serve/upstream');
const { createDocuments } = require('./serve/documents');
const { ServeError } = require('./serve/error');

const DEFAULTS = { timeout: 30_000, maxSize: 2 ** 30, cacheSize: 2 ** 29, maxAge: 60_000 };
const MAX_TEXT = 2 ** 32 - 1;
const SLICE = 1 << 26; // the most one write hands the socket
const version = require('../package.json').version;

function number(options, key, min, max) {
  const value = options[key] ?? DEFAULTS[key];
  if (typeof value !== 'number' || !(value >= min && value <= max)) throw new RangeError(`${key} must be a number from ${min} to ${max}`);
  return value;
}

// A URL that ends with one slash.
function slashed(text, key) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new TypeError(`${key} must be an http or https URL`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new TypeError(`${key} must be an http or https URL`);
  if (url.search || url.hash) throw new TypeError(`${key} must have no query or fragment`);
  return url.href.replace(/\/*$/, '/');
}

// Resolves when `res` takes more writes, or is gone.
function drained(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done).off('close', done);
      resolve();
    };
    res.on('drain', done).on('close', done);
  });
}

function addressURL(address) {
  if (address === null || typeof address === 'string') return null;
  const host = address.family === 'IPv6' || address.family === 6 ? `[${address.address}]` : address.address;
  return `http://${host}:${address.port}/`;
}

function createServer(options = {}) {
  if (typeof options.source !== 'string' || options.source === '') throw new TypeError('source must be a directory or a registry URL');
  const remote = /^https?:\/\//i.test(options.source);
  const timeout = number(options, 'timeout', 1, 2 ** 31 - 1);
  const maxSize = number(options, 'maxSize', 1, MAX_TEXT);
  const cacheSize = number(options, 'cacheSize', 0, Number.MAX_SAFE_INTEGER);
  const maxAge = remote ? number(options, 'maxAge', 0, 2 ** 31 - 1) : 0;
  const url = options.url === undefined ? null : slashed(options.url, 'url');
  const log = typeof options.log === 'function' ? options.log : () => {};
  const policy = {};
  if (options.before !== undefined) policy.before = options.before;
  if (options.exclude !== undefined) policy.exclude = options.exclude;
  const omit = options.omit ?? [];
  // A policy transform() refuses is refused now, not on each request.
  new Package(Buffer.from('{}')).transform({ versions: policy, omit });

  const base = remote ? slashed(options.source, 'source') : null;
  const source = remote ? createUpstream(base, { timeout, maxSize, userAgent: `pkgdoc/${version}` }) : createDirectory(options.source);
  const server = http.createServer();
  const publicURL = () => url ?? addressURL(server.address()) ?? 'http://127.0.0.1/';
  const documents = createDocuments({ source, within: base, policy, omit, publicURL, cacheSize, maxAge, log });

  function send(req, res, status, headers, body) {
    res.writeHead(status, { 'content-length': body.length, ...headers });
    if (req.method === 'HEAD') return res.end();
    for (let at = 0; at < body.length; at += SLICE) res.write(body.subarray(at, at + SLICE));
    res.sent = body.length;
    res.end();
  }

  const json = (req, res, status, value, headers = {}) => send(req, res, status, { 'content-type': 'application/json', ...headers }, Buffer.from(JSON.stringify(value)));

  async function serveDocument(req, res, name) {
    const entry = await documents.get(name);
    const install = wantsInstall(req.headers.accept);
    const gzipped = acceptsGzip(req.headers['accept-encoding']);
    const etag = `"${entry.id}-${install ? 'install' : 'full'}${gzipped ? '-gzip' : ''}"`;
    const headers = {
      'content-type': install ? INSTALL : 'application/json',
      etag,
      vary: 'Accept, Accept-Encoding',
      'cache-control': `public, max-age=${Math.floor(maxAge / 1000)}`,
    };
    if (matchesEtag(req.headers['if-none-match'], etag)) {
      res.writeHead(304, headers).end();
      return;
    }
    const body = await documents.variant(entry, install, gzipped);
    send(req, res, 200, gzipped ? { ...headers, 'content-encoding': 'gzip' } : headers, body);
  }

  function tarballHeaders(tarball) {
    const headers = { 'content-type': 'application/octet-stream' };
    if (tarball.length !== null) headers['content-length'] = tarball.length;
    return headers;
  }

  async function serveTarball(req, res, name, file) {
    const entry = await documents.get(name);
    const key = `${name}/-/${file}`;
    const at = (await documents.tarballs(entry)).get(key);
    if (at === undefined) throw new ServeError(404, 'not found');
    const tarball = await source.tarball(remote ? at : key);
    if (req.method === 'HEAD') {
      tarball.cancel();
      res.writeHead(200, tarballHeaders(tarball)).end();
      return;
    }
    // The first bytes before the status, so that a silent upstream is a 504;
    // a failure after them can only cut the response short.
    const chunks = tarball.chunks[Symbol.asyncIterator]();
    try {
      let step = await chunks.next();
      res.writeHead(200, tarballHeaders(tarball));
      for (; !step.done; step = await chunks.next()) {
        res.sent += step.value.length;
        if (!res.write(step.value)) await drained(res);
        if (res.destroyed) break;
      }
    } finally {
      await chunks.return?.();
      tarball.cancel();
    }
    res.end();
  }

  async function handle(req, res) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      json(req, res, 405, { error: 'method not allowed: this registry is read-only' }, { allow: 'GET, HEAD' });
      return;
    }
    const target = route(req.url);
    if (target.kind === 'bad') json(req, res, 400, { error: 'bad request' });
    else if (target.kind === 'missing') json(req, res, 404, { error: 'not found' });
    else if (target.kind === 'ping') json(req, res, 200, {});
    else if (target.kind === 'document') await serveDocument(req, res, target.name);
    else await serveTarball(req, res, target.name, target.file);
  }

  server.on('request', (req, res) => {
    const started = process.hrtime.bigint();
    res.sent = 0;
    res.on('close', () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      log({ type: 'access', method: req.method, path: req.url, status: res.statusCode, bytes: res.sent, ms, complete: res.writableFinished });
    });
    handle(req, res).catch((error) => {
      const known = error instanceof ServeError;
      const status = known ? error.status : 500;
      if (status >= 500) log({ type: 'error', method: req.method, path: req.url, status, message: known ? error.message : 'internal error', cause: known ? error.cause : error });
      if (res.headersSent) res.destroy();
      else json(req, res, status, { error: known ? error.message : 'internal error' });
    });
  });
  server.on('close', () => source.close());
  return server;
}

module.exports = { createServer };
