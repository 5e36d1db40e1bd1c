'use strict';

// What a request asks for, read from its target alone: the Host header and
// anything else the client says about where it is play no part. Names are
// checked here, before anything reaches a file or the upstream.

const INSTALL = 'application/vnd.npm.install-v1+json';

// npm's longest name; a segment never starts with a dot, so `.` and `..`
// are no names, and no byte outside the URL-safe set gets through (NUL,
// slashes, backslashes, spaces).
const MAX_NAME = 214;
const SEGMENT = /^[A-Za-z0-9_~-][A-Za-z0-9._~-]*$/;
const FILE = /^[A-Za-z0-9_~-][A-Za-z0-9._~+-]*$/;

function validName(name) {
  if (name.length > MAX_NAME) return false;
  const parts = name.split('/');
  if (parts.length === 1) return SEGMENT.test(parts[0]);
  return parts.length === 2 && parts[0][0] === '@' && SEGMENT.test(parts[0].slice(1)) && SEGMENT.test(parts[1]);
}

// A percent-decoded text, or null when its escapes do not decode.
function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// { kind: 'ping' | 'document' | 'tarball' | 'missing' | 'bad', name, file }.
// A document is /<name> or /@scope%2f<name> (or /@scope/<name>); a tarball
// /<name>/-/<file>, the paths that the served documents' tarball URLs have.
function route(target) {
  if (typeof target !== 'string' || target[0] !== '/') return { kind: 'bad' };
  const query = target.indexOf('?');
  const raw = query < 0 ? target : target.slice(0, query);
  if (raw === '/-/ping') return { kind: 'ping' };
  // Longer than any name and file could be, encoded.
  if (raw.length > 4 * MAX_NAME + 1024) return { kind: 'missing' };
  const segments = raw.slice(1).split('/').map(decode);
  if (segments.includes(null)) return { kind: 'bad' };
  const path = segments.join('/');
  const dash = path.indexOf('/-/');
  if (dash < 0) return validName(path) ? { kind: 'document', name: path } : { kind: 'missing' };
  const name = path.slice(0, dash);
  const file = path.slice(dash + 3);
  if (!validName(name) || file.length > 255 || !FILE.test(file)) return { kind: 'missing' };
  return { kind: 'tarball', name, file };
}

// The quality a header such as Accept or Accept-Encoding gives `token`
// (`*` or `prefix/*` standing for it, unless `wildcards` is false); 0 when
// it names neither.
function quality(header, token, wildcards = true) {
  if (typeof header !== 'string') return 0;
  let best = 0;
  let exact = false;
  for (const part of header.split(',')) {
    const [value, ...params] = part.split(';').map((s) => s.trim().toLowerCase());
    const star = wildcards && (value === '*' || value === '*/*' || (value.endsWith('/*') && token.startsWith(value.slice(0, -1))));
    if (value !== token && !star) continue;
    const q = params.find((p) => p.startsWith('q='));
    const weight = q === undefined ? 1 : Number(q.slice(2));
    if (!(weight >= 0 && weight <= 1)) continue;
    // The exact token overrides a wildcard.
    if (value === token) {
      if (!exact || weight > best) best = weight;
      exact = true;
    } else if (!exact) best = Math.max(best, weight);
  }
  return best;
}

// The install document when the client prefers it to the whole one, as
// npm does when it installs; `*/*` alone is the whole document.
function wantsInstall(accept) {
  const install = quality(accept, INSTALL, false);
  return install > 0 && install >= quality(accept, 'application/json');
}

const acceptsGzip = (acceptEncoding) => quality(acceptEncoding, 'gzip') > 0;

// Whether an If-None-Match header names `etag` (or is `*`).
function matchesEtag(header, etag) {
  if (typeof header !== 'string') return false;
  return header.split(',').some((tag) => {
    const t = tag.trim();
    return t === '*' || t === etag || t === `W/${etag}`;
  });
}

module.exports = { route, decode, wantsInstall, acceptsGzip, matchesEtag, INSTALL };
