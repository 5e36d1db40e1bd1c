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

const loaded = load();
// Package[Symbol.dispose] on every backend, so that code using it runs on
// both. The WebAssembly build frees its copy there; natively a Package reads
// the caller's bytes in place and holds nothing that waits for a finaliser,
// so disposing of it does nothing.
if (loaded.backend === 'native' && typeof Symbol.dispose === 'symbol') {
  Object.defineProperty(loaded.exports.Package.prototype, Symbol.dispose, {
    value: function dispose() {},
    writable: true,
    configurable: true,
  });
}
module.exports = loaded;
