'use strict';

// An upstream registry over HTTP or HTTPS: documents and tarballs fetched
// with a deadline, at most `maxSize` decoded bytes, and redirects followed
// only within the upstream's origin (one to another host could make the
// server fetch from any service it can reach).
const http = require('http');
const https = require('https');
const zlib = require('zlib');
const { ServeError } = require('./error');

const REDIRECTS = new Set([301, 302, 303, 307, 308]);
const MAX_REDIRECTS = 5;
const DECODERS = { gzip: zlib.createGunzip, 'x-gzip': zlib.createGunzip, deflate: zlib.createInflate, br: zlib.createBrotliDecompress };

// `base` ends with a slash; names are appended to it.
function createUpstream(base, { timeout, maxSize, userAgent }) {
  const origin = new URL(base).origin;
  const agents = { 'http:': new http.Agent({ keepAlive: true }), 'https:': new https.Agent({ keepAlive: true }) };

  // The response to GET `url` that is not a redirect.
  async function get(url, headers, signal) {
    let target = new URL(url);
    for (let hops = 0; ; hops++) {
      const res = await new Promise((resolve, reject) => {
        const client = target.protocol === 'https:' ? https : http;
        const req = client.get(target, { headers: { 'user-agent': userAgent, ...headers }, agent: agents[target.protocol], signal }, resolve);
        req.on('error', reject);
      });
      if (!REDIRECTS.has(res.statusCode)) return res;
      res.resume();
      const location = res.headers.location;
      let next;
      try {
        next = new URL(location, target);
      } catch {
        throw new ServeError(502, 'the upstream failed', `upstream redirect to an unreadable location from ${target.pathname}`);
      }
      if (next.origin !== origin) throw new ServeError(502, 'the upstream failed', `upstream redirect off its origin, to ${next.origin}`);
      if (hops === MAX_REDIRECTS) throw new ServeError(502, 'the upstream failed', `more than ${MAX_REDIRECTS} upstream redirects`);
      target = next;
    }
  }

  // The request's deadline as an abort signal; `failed` maps what went
  // wrong to the status the client gets.
  function deadline() {
    const controller = new AbortController();
    let timer = setTimeout(() => controller.abort(), timeout);
    return {
      signal: controller.signal,
      restart() {
        clearTimeout(timer);
        timer = setTimeout(() => controller.abort(), timeout);
      },
      clear: () => clearTimeout(timer),
      failed(error) {
        if (controller.signal.aborted) return new ServeError(504, 'the upstream did not answer in time', `no upstream answer within ${timeout} ms`);
        if (error instanceof ServeError) return error;
        return new ServeError(502, 'the upstream failed', `upstream: ${error.message}`);
      },
    };
  }

  function checkStatus(res, what) {
    if (res.statusCode === 200) return;
    res.resume();
    if (res.statusCode === 404 || res.statusCode === 410) throw new ServeError(404, 'not found');
    throw new ServeError(502, 'the upstream failed', `upstream answered ${res.statusCode} for ${what}`);
  }

  const tooLarge = () => new ServeError(502, 'the upstream document is too large', `upstream body over --max-size (${maxSize} bytes decoded)`);

  // The body, decoded, counting decoded bytes against maxSize as they come
  // (so that a small compressed bomb stops at the limit).
  async function readBody(res) {
    const declared = Number(res.headers['content-length']);
    const encoding = String(res.headers['content-encoding'] || 'identity').trim().toLowerCase();
    if (encoding === 'identity' && declared > maxSize) throw tooLarge();
    let stream = res;
    if (encoding !== 'identity') {
      if (!Object.hasOwn(DECODERS, encoding)) throw new ServeError(502, 'the upstream failed', `upstream content-encoding ${encoding}`);
      stream = DECODERS[encoding]();
      res.on('error', (error) => stream.destroy(error));
      res.pipe(stream);
    }
    // A declared length is read into one buffer of that size, so that a
    // large document is not held twice while its chunks are joined.
    const whole = encoding === 'identity' && Number.isSafeInteger(declared) && declared > 0 ? Buffer.allocUnsafe(declared) : null;
    const chunks = [];
    let total = 0;
    try {
      for await (const chunk of stream) {
        if (total + chunk.length > maxSize) throw tooLarge();
        if (whole === null) chunks.push(chunk);
        else if (total + chunk.length > whole.length) throw new ServeError(502, 'the upstream failed', 'upstream body longer than its content-length');
        else chunk.copy(whole, total);
        total += chunk.length;
      }
    } finally {
      res.destroy();
      if (stream !== res) stream.destroy();
    }
    if (whole !== null) return total === whole.length ? whole : whole.subarray(0, total);
    return chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, total);
  }

  return {
    // The full document of `name`: { bytes, validator } or, when `validator`
    // (the upstream's ETag) still holds, { unchanged: true }.
    async document(name, validator) {
      const time = deadline();
      try {
        const headers = { accept: 'application/json', 'accept-encoding': 'gzip' };
        if (validator) headers['if-none-match'] = validator;
        const res = await get(base + name.replace('/', '%2f'), headers, time.signal);
        if (res.statusCode === 304 && validator) {
          res.resume();
          return { unchanged: true };
        }
        checkStatus(res, name);
        const etag = res.headers.etag;
        return { bytes: await readBody(res), validator: typeof etag === 'string' && etag !== '' ? etag : null };
      } catch (error) {
        throw time.failed(error);
      } finally {
        time.clear();
      }
    },

    // The tarball at `url`, on the upstream's origin: { length, chunks, cancel } with
    // `chunks` an async iterable of its bytes, which fails when the upstream
    // is silent for `timeout` or sends more than maxSize bytes, and `cancel`
    // for when they are not read.
    async tarball(url) {
      if (new URL(url).origin !== origin) throw new ServeError(404, 'not found');
      const time = deadline();
      let res;
      try {
        res = await get(url, { accept: '*/*', 'accept-encoding': 'identity' }, time.signal);
        checkStatus(res, new URL(url).pathname);
      } catch (error) {
        time.clear();
        throw time.failed(error);
      }
      const declared = Number(res.headers['content-length']);
      if (declared > maxSize) {
        time.clear();
        res.destroy();
        throw tooLarge();
      }
      async function* chunks() {
        let total = 0;
        try {
          time.restart();
          for await (const chunk of res) {
            total += chunk.length;
            if (total > maxSize) throw tooLarge();
            yield chunk;
            time.restart();
          }
        } catch (error) {
          throw time.failed(error);
        } finally {
          cancel();
        }
      }
      const cancel = () => {
        time.clear();
        res.destroy();
      };
      return { length: Number.isSafeInteger(declared) && declared >= 0 ? declared : null, chunks: chunks(), cancel };
    },

    close() {
      for (const agent of Object.values(agents)) agent.destroy();
    },
  };
}

module.exports = { createUpstream };
