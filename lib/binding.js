'use strict';

// The one loaded module, shared by index.js and lib/edit.js. The order is the
// local build, then a prebuilt native binary, then WebAssembly; with
// PKGDOC_WASM=1 WebAssembly only. `backend` says which one answered.
function loadNative() {
  return require('./native').load().exports;
}

function loadWasm() {
  return require('./wasm').load();
}

function load() {
  if (process.env.PKGDOC_WASM === '1') return { exports: loadWasm(), backend: 'wasm' };
  let nativeError;
  try {
    return { exports: loadNative(), backend: 'native' };
  } catch (error) {
    nativeError = error;
  }
  try {
    return { exports: loadWasm(), backend: 'wasm' };
  } catch (error) {
    throw new Error(
      `pkgdoc: no native binary could be loaded (${nativeError.message}) ` +
        `and the WebAssembly build failed too (${error.message})`,
      { cause: error },
    );
  }
}

// Its Package shows what it holds in util.inspect (lib/inspect.js).
const loaded = load();
const { inspectable } = require('./inspect');
const { withOpen } = require('./open');
module.exports = { exports: { ...loaded.exports, Package: withOpen(inspectable(loaded.exports.Package), { lazy: loaded.backend === 'native' }) }, backend: loaded.backend };
