'use strict';

// Loads wasm/pkgdoc.wasm synchronously, for require() in Node.js, Bun and
// Deno. Browsers use wasm/browser.mjs instead.
const fs = require('fs');
const path = require('path');
const { instantiateNapiModuleSync } = require('@emnapi/core');
const runtime = require('@emnapi/runtime');
const { napiOptions, wrapExports } = require('./wasm-core');

const file = path.join(__dirname, '..', 'wasm', 'pkgdoc.wasm');

// Node.js 18 has Web Crypto only as crypto.webcrypto, not as a global.
const webcrypto = globalThis.crypto || require('crypto').webcrypto;
const getRandomValues = (bytes) => webcrypto.getRandomValues(bytes);

// A Node-API module built for wasm32-wasi, instantiated: its raw exports and
// what the loader keeps of the instance.
// The module sees one variable of the environment: PKGDOC_SIMD, which
// chooses its kernels (scalar or simd128) as natively.
function instantiate(bytes, options = {}) {
  const state = {};
  const module = new WebAssembly.Module(bytes);
  const environ = options.environ ?? { PKGDOC_SIMD: process.env.PKGDOC_SIMD };
  const { isProxy } = require('util').types;
  const { napiModule } = instantiateNapiModuleSync(
    module,
    napiOptions(runtime, state, getRandomValues, { isProxy, ...options, environ }),
  );
  return { raw: napiModule.exports, state, module };
}

function load(options) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    throw new Error(`The WebAssembly build is missing (${error.code}): ${require('./native').advice.wasm}`, { cause: error });
  }
  const { raw, state } = instantiate(bytes, options);
  return wrapExports(raw, state, options);
}

module.exports = { load, instantiate, file };
