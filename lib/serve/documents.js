'use strict';

// The server's store: per document, its bytes (validated once) and the
// variants made of them (install or full, gzip or identity), made when first
// asked for, kept while the store is under its size, the least recently used
// documents dropped first. A document is checked against its source again
// (a stat, or a conditional request upstream) once it is older than `maxAge`.
const crypto = require('crypto');
const { promisify } = require('util');
const zlib = require('zlib');
const { Package, getIn } = require('../../index.js');
const { ServeError } = require('./error');
const { decode } = require('./route');

const gzip = promisify(zlib.gzip);

// The prefix of the document's tarball URLs up to <name>/-/, read from the
// latest version's (or the first one's): that is what is pointed at the
// server. null when they have another shape, or lie outside `within`.
function tarballPrefix(pkg, bytes, name, within) {
  let span = null;
  try {
    const latest = pkg.distTags?.latest;
    if (typeof latest === 'string') span = pkg.getInPosition(['versions', latest, 'dist', 'tarball']);
    if (span === null) {
      const first = pkg.diff([]).addedVersions[0];
      if (first) span = pkg.getInPosition(['versions', first[0], 'dist', 'tarball']);
    }
  } catch {
    return null;
  }
  const text = span && bytes.subarray(span[0] + leadingSpace(bytes), span[1] + leadingSpace(bytes)).toString();
  if (!text || text[0] !== '"') return null;
  const url = JSON.parse(text);
  for (const form of new Set([name, name.replace('/', '%2f'), name.replace('/', '%2F')])) {
    const at = url.lastIndexOf(`/${form}/-/`);
    if (at >= 0) {
      const prefix = url.slice(0, at + 1);
      return within === null || prefix.startsWith(within) ? prefix : null;
    }
  }
  return null;
}

function leadingSpace(bytes) {
  let n = 0;
  while (n < bytes.length && (bytes[n] === 0x20 || bytes[n] === 0x0a || bytes[n] === 0x0d || bytes[n] === 0x09)) n++;
  return n;
}

// `source`: { document(name, validator), tarball(at) }, whose documents
// say whether they are in the indexed form; `within`: the URL
// that tarballs may be fetched below (an upstream's), or null (a directory,
// whose files are named by the path alone).
function createDocuments({ source, within, policy, omit, publicURL, cacheSize, maxAge, log }) {
  const entries = new Map(); // name -> entry, least recently used first
  const loading = new Map(); // name -> Promise<entry>
  let total = 0;
  const config = JSON.stringify([policy, omit]);

  function drop(entry) {
    if (entry.dropped) return;
    entry.dropped = true;
    if (entries.get(entry.name) === entry) entries.delete(entry.name);
    total -= entry.size;
  }

  function grow(entry, bytes) {
    if (entry.dropped) return;
    entry.size += bytes;
    total += bytes;
    for (const other of entries.values()) {
      if (total <= cacheSize) break;
      if (other !== entry) drop(other);
    }
    // One document larger than the store is served, not kept.
    if (total > cacheSize) drop(entry);
  }

  function makeEntry(name, bytes, validator, indexed) {
    let pkg;
    try {
      pkg = indexed ? Package.fromIndexed(bytes) : new Package(bytes);
    } catch (error) {
      throw new ServeError(502, 'the document does not read', `${name}: ${error.message}`);
    }
    const to = publicURL();
    const from = tarballPrefix(pkg, bytes, name, within);
    // Our ETags change whenever the source's validator does; a source
    // without one gets a fresh tag on every load.
    const id = crypto
      .createHash('sha256')
      .update(`${config}\0${to}\0${validator ?? crypto.randomUUID()}`)
      .digest('base64url')
      .slice(0, 22);
    const entry = { name, pkg, bytes, validator, from, to, id, checked: Date.now(), variants: new Map(), tarballs: null, size: 0, dropped: false };
    entries.set(name, entry);
    grow(entry, bytes.length);
    return entry;
  }

  async function load(name, previous) {
    let answer;
    try {
      answer = await source.document(name, previous?.validator ?? null);
    } catch (error) {
      // A copy the upstream cannot confirm is still the best answer.
      if (previous && error instanceof ServeError && error.status >= 500) {
        log({ type: 'error', message: `serving the kept ${name}: ${error.cause ?? error.message}` });
        previous.checked = Date.now();
        return previous;
      }
      if (previous) drop(previous);
      throw error;
    }
    if (answer.unchanged) {
      previous.checked = Date.now();
      if (entries.get(name) === previous) {
        entries.delete(name);
        entries.set(name, previous);
      }
      return previous;
    }
    if (previous) drop(previous);
    return makeEntry(name, answer.bytes, answer.validator, answer.indexed === true);
  }

  // The entry of `name`, checked against its source when older than maxAge;
  // one check at a time per name, shared by the requests that wait for it.
  // With a maxAge (an upstream), a kept entry is served at once while it is
  // checked in the background; without one (a directory), every request
  // waits for its check, a stat.
  function get(name) {
    const entry = entries.get(name);
    if (entry) {
      entries.delete(name);
      entries.set(name, entry);
      if (Date.now() - entry.checked < maxAge) return Promise.resolve(entry);
    }
    let pending = loading.get(name);
    if (pending === undefined) {
      pending = load(name, entry).finally(() => loading.delete(name));
      loading.set(name, pending);
    }
    if (entry && maxAge > 0) {
      pending.catch(() => {}); // the next request meets what it found
      return Promise.resolve(entry);
    }
    return pending;
  }

  function keep(entry, key, make) {
    let value = entry.variants.get(key);
    if (value === undefined) {
      value = make().then((bytes) => {
        grow(entry, bytes.length);
        return bytes;
      });
      value.catch(() => entry.variants.delete(key));
      entry.variants.set(key, value);
    }
    return value;
  }

  // The bytes of one variant of the entry.
  function variant(entry, install, gzipped) {
    if (gzipped) return keep(entry, `${install}:gzip`, async () => gzip(await variant(entry, install, false)));
    return keep(entry, `${install}:identity`, async () => {
      const options = { abbreviate: install, versions: policy, omit };
      if (entry.from !== null) options.tarballs = { from: entry.from, to: entry.to };
      try {
        return entry.pkg.transform(options);
      } catch (error) {
        throw new ServeError(502, 'the document does not read', `${entry.name}: ${error.message}`);
      }
    });
  }

  // The tarballs the entry serves: the paths below the server of the full
  // variant's tarball URLs (decoded) to the URLs the document had, below
  // `from`. The versions a policy holds back are not in it.
  async function tarballs(entry) {
    if (entry.tarballs === null) {
      entry.tarballs = (async () => {
        const map = new Map();
        if (entry.from === null) return map;
        const full = await variant(entry, false, false);
        const pkg = new Package(full);
        const skip = leadingSpace(full);
        // Only the spans are needed: let go of the bytes at once (the
        // WebAssembly build holds a copy until then).
        const spans = pkg.diff([]).addedVersions;
        pkg[Symbol.dispose]?.();
        for (const [, [start, end]] of spans) {
          const manifest = full.subarray(start + skip, end + skip);
          const at = getIn(manifest, ['dist', 'tarball']);
          if (at === null || manifest[at.start] !== 0x22) continue;
          const url = JSON.parse(manifest.subarray(at.start, at.end).toString());
          if (!url.startsWith(entry.to)) continue;
          const rest = url.slice(entry.to.length);
          const key = decode(rest);
          if (key !== null) map.set(key, entry.from + rest);
        }
        return map;
      })();
      entry.tarballs.catch(() => (entry.tarballs = null));
    }
    return entry.tarballs;
  }

  return { get, variant, tarballs, size: () => total };
}

module.exports = { createDocuments };
