'use strict';

// The WebAssembly build behind the native module's exports, for every host:
// Node.js, Bun and Deno load it through lib/wasm.js, browsers through
// wasm/browser.mjs (which is this file wrapped as an ES module). It requires
// nothing itself: the emnapi runtime and the compiled module are passed in.
//
// Bytes arguments are copied into wasm memory here, once per call, and the
// native code is given a view of that copy. A Package keeps its copy; any
// other call's copy is released when the call returns. So emnapi never
// copies a caller's buffer itself, which it would do on every call and, for
// a buffer that grew since, into a block too small for it.

const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (object, key) => Object.getOwnPropertyDescriptor(object, key).get;
// Read through the intrinsic getters, so that no property of the caller's
// view runs code and a subclass cannot lie about its kind or size.
const tagOf = getter(TypedArray, Symbol.toStringTag);
const byteLengthOf = getter(TypedArray, 'byteLength');
const setBytes = Uint8Array.prototype.set;
// A Package's copy is freed by its finaliser, after the host collects it;
// but the host does not count wasm memory when it decides to collect, so
// that many dropped Packages could fill it. Each Package therefore holds a
// buffer as large as its copy, which nothing writes: the host counts it, and
// collects as soon as it would for a Package that held the caller's bytes.
const weight = Symbol('pkgdoc.weight');

// Errors thrown by the WebAssembly build itself, in the module's own form.
function codedError(message, code) {
  const error = new Error(message);
  error.code = code;
  return error;
}

// The few WASI calls that the C++ library makes: the seed of the hash maps
// (random_get), the environment (PKGDOC_SIMD, to choose the kernels), and
// what an abort would print. There are no files and no exit.
function wasiImports(state, getRandomValues, environ) {
  const ERRNO_BADF = 8;
  const view = () => new DataView(state.memory.buffer);
  const variables = Object.entries(environ)
    .filter(([, value]) => typeof value === 'string')
    .map(([name, value]) => new TextEncoder().encode(`${name}=${value}\0`));
  return {
    random_get(pointer, length) {
      const bytes = new Uint8Array(state.memory.buffer, pointer >>> 0, length >>> 0);
      // getRandomValues fills at most 64 KiB at a time.
      for (let at = 0; at < bytes.length; at += 65536) getRandomValues(bytes.subarray(at, at + 65536));
      return 0;
    },
    environ_sizes_get(count, size) {
      view().setUint32(count >>> 0, variables.length, true);
      view().setUint32(size >>> 0, variables.reduce((n, v) => n + v.length, 0), true);
      return 0;
    },
    environ_get(pointers, buffer) {
      let at = buffer >>> 0;
      variables.forEach((bytes, i) => {
        view().setUint32((pointers >>> 0) + 4 * i, at, true);
        new Uint8Array(state.memory.buffer, at, bytes.length).set(bytes);
        at += bytes.length;
      });
      return 0;
    },
    // Only stderr is written to, by an abort before it traps; the text is
    // dropped and the trap reaches the caller as an exception.
    fd_write(fd, iovs, count, written) {
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      let total = 0;
      for (let i = 0; i < count; i++) total += view().getUint32((iovs >>> 0) + i * 8 + 4, true);
      view().setUint32(written >>> 0, total, true);
      return 0;
    },
    fd_seek() {
      return ERRNO_BADF;
    },
    fd_close() {
      return ERRNO_BADF;
    },
    proc_exit(code) {
      throw codedError(`The WebAssembly module exited with status ${code}`, 'GenericFailure');
    },
  };
}

// A lone surrogate, which UTF-8 cannot encode.
const loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// emnapi's napi_get_value_string_utf8 encodes a lone surrogate as if a pair
// began there, swallowing the next character; Node.js writes U+FFFD. The
// string is mended first, then given to emnapi's own conversion.
function mendStringUtf8(imports, context) {
  const original = imports.napi.napi_get_value_string_utf8;
  imports.napi.napi_get_value_string_utf8 = function napi_get_value_string_utf8(env, value, ...rest) {
    const text = value ? context.handleStore.get(value)?.value : undefined;
    if (typeof text === 'string' && text.search(loneSurrogate) !== -1) {
      value = context.addToCurrentScope(text.replace(loneSurrogate, '\ufffd')).id;
    }
    return original(env, value, ...rest);
  };
}

// emnapi's napi_is_array says yes to a Proxy of an array; Node.js asks
// whether the value itself is an array, and says no. Where the host can
// tell a Proxy (`isProxy`), the question is put about a plain object instead.
function mendIsArray(imports, context, isProxy) {
  const original = imports.napi.napi_is_array;
  imports.napi.napi_is_array = function napi_is_array(env, value, ...rest) {
    if (value && isProxy(context.handleStore.get(value)?.value)) value = context.addToCurrentScope({}).id;
    return original(env, value, ...rest);
  };
}

// emnapi holds the object of a reference with a count of 0 (a wrapped
// Package) through a WeakRef, and a WeakRef keeps its target alive until the
// current job ends: no Package made in one synchronous loop could be
// collected before the loop ends. The reference that wrapping a Package
// makes is therefore made strong, then given a holder that keeps nothing and
// only watches for the object's collection. No one asks such a reference for
// its object: emnapi finds the native package through the object itself.
// `making` is set only while a Package is made, so that the references of
// any other module on the same context are left alone; a context is mended
// once, however many modules are instantiated on it.
let making = false;
const mended = new WeakSet();
function mendWrapReferences(context) {
  if (mended.has(context)) return;
  mended.add(context);
  const registry = new FinalizationRegistry((reference) => {
    if (reference.persistent.isEmpty()) return;
    reference.persistent.reset();
    reference.invokeFinalizerFromGC();
  });
  class Unheld {
    constructor(value, reference) {
      this.empty = false;
      registry.register(value, reference, this);
    }
    setWeak() {}
    clearWeak() {}
    reset() {
      if (this.empty) return;
      this.empty = true;
      registry.unregister(this);
    }
    isEmpty() {
      return this.empty;
    }
    deref() {
      return undefined;
    }
  }
  const original = context.createReferenceWithFinalizer;
  context.createReferenceWithFinalizer = function createReferenceWithFinalizer(envObject, handleId, count, ...rest) {
    const wrap = making && count === 0;
    const reference = Reflect.apply(original, this, [envObject, handleId, wrap ? 1 : count, ...rest]);
    if (wrap) {
      const value = context.handleStore.get(handleId).value;
      reference.persistent.reset();
      reference.persistent = new Unheld(value, reference);
      reference._refcount = 0;
    }
    return reference;
  };
}

// What instantiateNapiModule(Sync) of @emnapi/core needs beside the module;
// `environ` is the environment the module sees, `isProxy` the host's test
// for a Proxy where it has one; `mend: false` leaves emnapi's own
// behaviour, for the tests that pin it. `Buffer` is the class that results
// are made of where the host has none of its own (browsers).
function napiOptions(runtime, state, getRandomValues, { mend = true, environ = {}, isProxy, Buffer } = {}) {
  const context = runtime.getDefaultContext();
  if (mend) mendWrapReferences(context);
  if (Buffer && !context.feature.Buffer) context.feature.Buffer = Buffer;
  return {
    context,
    overwriteImports(imports) {
      imports.wasi_snapshot_preview1 = wasiImports(state, getRandomValues, environ);
      if (mend) mendStringUtf8(imports, context);
      if (mend && isProxy) mendIsArray(imports, context, isProxy);
      return imports;
    },
    beforeInit({ instance }) {
      state.memory = instance.exports.memory;
      state.exports = instance.exports;
      instance.exports._initialize();
    },
  };
}

// The public exports over the raw ones of the instantiated module.
function wrapExports(raw, state) {
  const { pkgdoc_input: input, pkgdoc_input_release: freeInput, pkgdoc_stop: stop } = state.exports;

  // A trap (memory ran out where C++ cannot fail cleanly) leaves the
  // module's state unknown: that call and every later one throw, nothing
  // enters the module again, and its finalisers do nothing.
  let trap = null;
  const stopped = () =>
    codedError(`The WebAssembly module stopped after a fault (${trap.message}); load it again in a new thread`, 'GenericFailure');
  function guarded(fn, self, args) {
    if (trap) throw stopped();
    try {
      return Reflect.apply(fn, self, args);
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      trap = error;
      stop();
      throw stopped();
    }
  }
  const release = () => {
    if (!trap) freeInput();
  };

  // The argument as the native code should see it: a Uint8Array is copied
  // into wasm memory (a detached one is empty); another typed array becomes
  // an empty one of its kind, which is refused for its kind alone. emnapi
  // fails a DataView with another status than Node.js, so it is passed as a
  // plain object, which both refuse alike. Anything else is passed as it is.
  function argument(value) {
    if (!ArrayBuffer.isView(value)) return value;
    const tag = tagOf.call(value);
    if (tag === undefined) return {};
    if (tag !== 'Uint8Array') return new globalThis[tag](state.memory.buffer, 0, 0);
    const length = byteLengthOf.call(value);
    // As natively: offsets must fit in 32 bits. Below that, a text that wasm
    // memory (4 GiB in all) cannot hold fails as memory running out.
    if (length >= 2 ** 32) {
      throw codedError(`Only support JSON less than 4 GB, the input JSON is too large here, len is ${length}`, 'InvalidArg');
    }
    const pointer = guarded(input, undefined, [length]) >>> 0;
    if (pointer === 0) throw codedError('Out of memory', 'GenericFailure');
    const copy = new Uint8Array(state.memory.buffer, pointer, length);
    if (length !== 0) setBytes.call(copy, value);
    return copy;
  }

  function bytesFunction(native) {
    const wrapper = {
      [native.name](bytes, keys) {
        try {
          return guarded(native, undefined, [argument(bytes), keys]);
        } finally {
          release();
        }
      },
    }[native.name];
    return wrapper;
  }

  const NativePackage = raw.Package;
  // new Package(bytes) constructs the native class over a copy; `this`,
  // new.target and subclassing behave as with the class itself.
  // A call without `new` is refused by the class, after the same copy.
  const Package = new Proxy(NativePackage, {
    construct(target, args, newTarget) {
      try {
        const copy = argument(args[0]);
        making = true;
        const pkg = guarded(Reflect.construct, undefined, [target, [copy], newTarget]);
        making = false;
        Object.defineProperty(pkg, weight, { value: new ArrayBuffer(copy.length), configurable: true });
        return pkg;
      } finally {
        making = false;
        release();
      }
    },
    apply(target, self, args) {
      try {
        return guarded(target, self, [argument(args[0])]);
      } finally {
        release();
      }
    },
  });
  // Package.fromIndexed() constructs as `new Package` does, over a copy.
  const fromIndexed = Object.getOwnPropertyDescriptor(NativePackage, 'fromIndexed');
  if (fromIndexed) {
    const method = fromIndexed.value;
    fromIndexed.value = {
      fromIndexed(bytes, read) {
        // The copy is made at once, so a reader of parts reads the document
        // whole first: up to the length the footer gives (16 bytes into it).
        if (typeof read === 'function' && ArrayBuffer.isView(bytes) && byteLengthOf.call(bytes) >= 32) {
          const end = byteLengthOf.call(bytes) - 32;
          read(0, Math.min(new DataView(bytes.buffer, bytes.byteOffset + end + 16, 4).getUint32(0, true), end));
        }
        try {
          const copy = argument(bytes);
          making = true;
          const pkg = guarded(method, NativePackage, [copy]);
          making = false;
          Object.defineProperty(pkg, weight, { value: new ArrayBuffer(copy.length), configurable: true });
          return pkg;
        } finally {
          making = false;
          release();
        }
      },
    }.fromIndexed;
    Object.defineProperty(NativePackage, 'fromIndexed', fromIndexed);
  }
  // Where there are no files (a browser); lib/open.js gives Node.js, Bun and Deno theirs.
  Object.defineProperty(NativePackage, 'open', {
    value: function open() {
      throw codedError('Package.open() reads a file, and this host has no files: read the bytes and use Package.fromIndexed() or new Package()', 'InvalidArg');
    },
    writable: true,
    configurable: true,
  });
  NativePackage.prototype.constructor = Package;
  // The members too, keeping their names and attributes.
  for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(NativePackage.prototype))) {
    if (name === 'constructor') continue;
    if (d.get) {
      const get = d.get;
      d.get = { [name]() { return guarded(get, this, []); } }[name];
    } else if (name === 'applyEdits') {
      // The packed edits are read in wasm memory.
      const method = d.value;
      d.value = {
        [name](edits) {
          try {
            return guarded(method, this, [argument(edits)]);
          } finally {
            release();
          }
        },
      }[name];
    } else if (typeof d.value === 'function') {
      const method = d.value;
      d.value = { [name](...args) { return guarded(method, this, args); } }[name];
    }
    Object.defineProperty(NativePackage.prototype, name, d);
  }
  // Disposing frees the copy in wasm memory at once, where the finaliser
  // runs only after the event loop turns: a synchronous loop that makes many
  // large Packages should dispose of each. The weighing buffer goes with the
  // copy. After a trap nothing enters the module, and disposing only drops
  // the weight, so that a `using` block ends without a second error.
  // close() is the same release, under a name every host has.
  for (const key of [typeof Symbol.dispose === 'symbol' ? Symbol.dispose : undefined, 'close']) {
    const descriptor = key && Object.getOwnPropertyDescriptor(NativePackage.prototype, key);
    if (!descriptor) continue;
    const method = descriptor.value;
    descriptor.value = {
      [key]() {
        if (!trap) guarded(method, this, []);
        if (Object(this) === this) Reflect.deleteProperty(this, weight);
      },
    }[key];
    Object.defineProperty(NativePackage.prototype, key, descriptor);
  }

  const exports = {};
  for (const key of Object.keys(raw)) {
    const value = raw[key];
    if (key === 'Package') exports[key] = Package;
    else if (typeof value === 'function') exports[key] = bytesFunction(value);
    else exports[key] = value;
  }
  return exports;
}

module.exports = { napiOptions, wrapExports };
