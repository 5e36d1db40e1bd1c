'use strict';

// Loads wasm/pkgdoc.wasm synchronously, for require() in Node.js, Bun and
// Deno. Browsers use wasm/browser.mjs instead.
const fs = require('fs');
const path = require('path');
const { instantiateNapiModuleSync } = require('@emnapi/core');
const runtime = require('@emnapi/runtime');
const { napiOptions, wrapExports } = require('./wasm-core');

const file = path.join(__dirname, '..', 'wasm', 'pkgdoc.wasm');

const getRandomValues = (bytes) => globalThis.crypto.getRandomValues(bytes);

// A Node-API module built for wasm32-wasi, instantiated: its raw exports and
// what the loader keeps of the instance.
function instantiate(bytes, options) {
  const state = {};
  const module = new WebAssembly.Module(bytes);
  const { napiModule } = instantiateNapiModuleSync(module, napiOptions(runtime, state, getRandomValues, options));
  return { raw: napiModule.exports, state, module };
}

function load() {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    throw new Error(`The WebAssembly build is missing (${error.code}): run \`npm run build:wasm\``, { cause: error });
  }
  const { raw, state } = instantiate(bytes);
  return wrapExports(raw, state);
}

module.exports = { load, instantiate, file };
