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
//
// The Packages' copies are kept under a budget. A Package holds its caller's
// bytes too, as the native one does; when the copies outgrow the budget the
// least recently used are evicted, and a Package whose copy was evicted
// copies its caller's bytes in again before its next call. So a loop that
// keeps or drops many Packages without the event loop turning (which their
// finalisers wait for) holds no more than the budget in wasm memory.

const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (object, key) => Object.getOwnPropertyDescriptor(object, key).get;
// Read through the intrinsic getters, so that no property of the caller's
// view runs code and a subclass cannot lie about its kind or size.
const tagOf = getter(TypedArray, Symbol.toStringTag);
const byteLengthOf = getter(TypedArray, 'byteLength');
const setBytes = Uint8Array.prototype.set;
// The bytes of Packages' copies that wasm memory holds at once, unless one
// Package's call needs more. The memory never shrinks, so this is also about
// what it grows to.
const defaultBudget = 64 * 2 ** 20;
// A Package shows its caller's view under this symbol, as the native one
// does under its own (see lib/inspect.js): a hidden property, configurable
// only so that disposing of the Package can remove it.
const bytesKey = Symbol('pkgdoc.bytes');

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

// emnapi queues the finalisers of collected objects in an array, and looks
// each one up in it, front to back, when it is queued and whenever a
// reference is deleted; the queue is drained with shift(). Packages dropped
// between two turns of the event loop made every construction cost a walk
// over all of them. The queue of this module's environment is a Set behind
// the same few array methods, each a step. `mendNextEnv` is set while this
// module is instantiated, so that other modules' environments are left alone.
class FinalizerQueue {
  #items = []; // from #head on; a removed one leaves undefined
  #head = 0;
  #at = new Map(); // finalizer to its place in #items
  #found;
  get length() {
    return this.#at.size;
  }
  indexOf(finalizer) {
    this.#found = finalizer;
    return this.#at.has(finalizer) ? 0 : -1;
  }
  push(finalizer) {
    this.#at.set(finalizer, this.#items.length);
    this.#items.push(finalizer);
    return this.#at.size;
  }
  // Only ever splice(indexOf(finalizer), 1).
  splice() {
    const at = this.#at.get(this.#found);
    if (at !== undefined) {
      this.#items[at] = undefined;
      this.#at.delete(this.#found);
    }
    return [];
  }
  shift() {
    let first;
    while (first === undefined && this.#head < this.#items.length) {
      first = this.#items[this.#head];
      this.#items[this.#head++] = undefined;
    }
    if (first !== undefined) this.#at.delete(first);
    if (this.#at.size === 0) {
      this.#items = [];
      this.#head = 0;
    }
    return first;
  }
}
let mendNextEnv = false;
const queued = new WeakSet();
function mendFinalizerQueue(context) {
  if (queued.has(context)) return;
  queued.add(context);
  const original = context.createEnv;
  context.createEnv = function createEnv(...args) {
    const env = Reflect.apply(original, this, args);
    if (mendNextEnv && Array.isArray(env.pendingFinalizers) && env.pendingFinalizers.length === 0) {
      env.pendingFinalizers = new FinalizerQueue();
    }
    mendNextEnv = false;
    return env;
  };
}

// emnapi's napi_type_tag_object gives every object a new Uint32Array over a
// new buffer, made through the buffer of a 16-byte array, which the engine
// then has to move off its heap: a third of what tagging a Package cost.
// Tags are only ever read, so objects tagged alike share one array. The rest
// is emnapi's function as it is, statuses included.
function mendTypeTag(imports, context, state) {
  const tags = new Map(); // the tag's 16 bytes, as text, to its array
  imports.napi.napi_type_tag_object = function napi_type_tag_object(env, object, typeTag) {
    if (!env) return 1;
    const envObject = context.envStore.get(env);
    envObject.checkGCAccess();
    if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(10);
    if (!envObject.canCallIntoJs()) return envObject.setLastError(envObject.moduleApiVersion >= 10 ? 23 : 10);
    envObject.clearLastError();
    try {
      if (!object) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      const value = context.handleStore.get(object);
      if (!(value.isObject() || value.isFunction())) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 2);
      typeTag >>>= 0;
      if (!typeTag) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      const binding = envObject.getObjectBinding(value.value);
      if (binding.tag !== null) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      const words = new Uint32Array(state.memory.buffer, typeTag, 4);
      const key = `${words[0]},${words[1]},${words[2]},${words[3]}`;
      let tag = tags.get(key);
      if (tag === undefined) tags.set(key, (tag = Uint32Array.from(words)));
      binding.tag = tag;
      return envObject.getReturnStatus();
    } catch (err) {
      envObject.tryCatch.setError(err);
      return envObject.setLastError(10);
    }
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
  if (mend) mendFinalizerQueue(context);
  if (Buffer && !context.feature.Buffer) context.feature.Buffer = Buffer;
  return {
    context,
    overwriteImports(imports) {
      imports.wasi_snapshot_preview1 = wasiImports(state, getRandomValues, environ);
      if (mend) mendStringUtf8(imports, context);
      if (mend) mendTypeTag(imports, context, state);
      if (mend && isProxy) mendIsArray(imports, context, isProxy);
      return imports;
    },
    beforeInit({ instance }) {
      mendNextEnv = mend;
      state.memory = instance.exports.memory;
      state.exports = instance.exports;
      instance.exports._initialize();
    },
  };
}

// The public exports over the raw ones of the instantiated module;
// `budget` is the bytes of the Packages' copies to keep in memory.
function wrapExports(raw, state, { budget = defaultBudget } = {}) {
  const {
    pkgdoc_input: input,
    pkgdoc_input_release: freeInput,
    pkgdoc_stop: stop,
    pkgdoc_adopted: adopted,
    pkgdoc_evict: evict,
    pkgdoc_reside: reside,
    pkgdoc_gone: gone,
    pkgdoc_finalised: finalised,
  } = state.exports;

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

  // The copies in memory. A slot stands for one copy ({ copy, length,
  // cost, used, pins }) and holds neither its Package nor the caller's
  // bytes, so that a listed copy keeps nothing else alive; `records` gives a
  // live Package its slot and the caller's view. A copy stays listed after its Package is
  // collected, until the module reports it finalised or it is evicted; the
  // module frees it then. A copy costs its bytes and what keeping it takes.
  const records = new WeakMap();
  const listed = new Map(); // copy address to slot
  // The listed slots in the order they were listed (or passed over), from
  // ring[hand] on: a slot's place is slot.at, -1 once it is unlisted, and
  // an entry at any other place is left over from an earlier listing.
  let ring = [];
  let hand = 0;
  const overhead = 256;
  let held = 0;
  const list = (slot) => {
    slot.at = ring.length;
    ring.push(slot);
    listed.set(slot.copy, slot);
    held += slot.cost;
  };
  const unlist = (slot) => {
    slot.at = -1;
    listed.delete(slot.copy);
    held -= slot.cost;
  };
  // The copies of finalised Packages are let go first.
  function sweep() {
    for (let copy; (copy = finalised()) !== 0; ) {
      const slot = listed.get(copy);
      if (slot === undefined) continue;
      unlist(slot);
      evict(copy);
    }
  }
  // Evicts copies until `length` more bytes fit under `limit`, least
  // recently listed first: a copy used since the hand last passed it, or in
  // a call (pinned), is passed over, at most twice over all of them.
  function makeRoom(length, limit = budget) {
    if (trap) throw stopped();
    sweep();
    for (let visits = 2 * listed.size; held + length > limit && visits > 0 && hand < ring.length; ) {
      const at = hand++;
      const slot = ring[at];
      ring[at] = undefined;
      if (slot === undefined || slot.at !== at) continue;
      visits--;
      if (slot.used || slot.pins !== 0) {
        slot.used = false;
        slot.at = ring.length;
        ring.push(slot);
      } else {
        unlist(slot);
        evict(slot.copy);
      }
    }
    // The ring keeps what is listed, and about as much again left over or
    // passed at most.
    if (ring.length - hand > 2 * listed.size + 1024 || (hand > 1024 && 2 * hand > ring.length)) {
      const kept = [];
      for (let at = hand; at < ring.length; at++) {
        const slot = ring[at];
        if (slot === undefined || slot.at !== at) continue;
        slot.at = kept.length;
        kept.push(slot);
      }
      ring = kept;
      hand = 0;
    }
  }
  // Memory from `allocate(argument)`, room made under the budget first when
  // `budgeted`; when there is none, every copy that can go goes, and it is
  // asked for again. 0 when there is still none.
  function allocate(fn, argument, length, budgeted) {
    if (budgeted) makeRoom(length);
    let pointer = guarded(fn, undefined, [argument]) >>> 0;
    if (pointer === 0 && held !== 0) {
      makeRoom(length, 0);
      pointer = guarded(fn, undefined, [argument]) >>> 0;
    }
    return pointer;
  }

  // The argument as the native code should see it: a Uint8Array is copied
  // into wasm memory (a detached one is empty); another typed array becomes
  // an empty one of its kind, which is refused for its kind alone. emnapi
  // fails a DataView with another status than Node.js, so it is passed as a
  // plain object, which both refuse alike. Anything else is passed as it is.
  // `kept` when a Package is to keep the copy.
  function argument(value, kept = false) {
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
    const pointer = allocate(input, length, length, kept);
    if (pointer === 0) throw codedError('Out of memory', 'GenericFailure');
    const copy = new Uint8Array(state.memory.buffer, pointer, length);
    if (length !== 0) setBytes.call(copy, value);
    return copy;
  }

  // Before a member runs: the Package's copy back in memory if it was
  // evicted, and pinned for the call. Undefined for a `this` that is not a
  // Package, which the native member refuses. As natively, a caller's
  // buffer detached or resized since construction cannot be read again:
  // the module is told, and the member says the bytes are gone.
  function enter(self) {
    const record = records.get(self);
    if (record === undefined) return undefined;
    const { slot, view } = record;
    if (slot.at === -1 && !record.disposed) {
      if (trap) throw stopped();
      if (byteLengthOf.call(view) !== slot.length) {
        gone(slot.copy);
      } else {
        const pointer = allocate(reside, slot.copy, slot.cost, true);
        if (pointer === 0) throw codedError('Out of memory', 'GenericFailure');
        if (slot.length !== 0) setBytes.call(new Uint8Array(state.memory.buffer, pointer, slot.length), view);
        list(slot);
      }
    }
    slot.used = true;
    slot.pins++;
    return slot;
  }
  function member(fn, self, args) {
    const slot = enter(self);
    try {
      return guarded(fn, self, args);
    } finally {
      if (slot !== undefined) slot.pins--;
    }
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
      const view = args[0];
      let pkg;
      try {
        const copy = argument(view, true);
        making = true;
        pkg = guarded(Reflect.construct, undefined, [target, [copy], newTarget]);
      } finally {
        making = false;
        // A construction that failed after the module took the copy lists
        // it all the same, for its finaliser and an eviction to free.
        const taken = trap ? 0 : adopted();
        if (taken) {
          const length = byteLengthOf.call(view);
          const slot = { copy: taken, length, cost: length + overhead, used: false, pins: 0, at: -1 };
          list(slot);
          if (pkg !== undefined) {
            records.set(pkg, { slot, view, disposed: false });
            // A subclass may have frozen it already.
            Reflect.defineProperty(pkg, bytesKey, { value: view, configurable: true });
          }
        }
        release();
      }
      return pkg;
    },
    apply(target, self, args) {
      try {
        return guarded(target, self, [argument(args[0])]);
      } finally {
        release();
      }
    },
  });
  NativePackage.prototype.constructor = Package;
  // The members too, keeping their names and attributes.
  for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(NativePackage.prototype))) {
    if (name === 'constructor') continue;
    if (d.get) {
      const get = d.get;
      d.get = { [name]() { return member(get, this, []); } }[name];
    } else if (name === 'applyEdits') {
      // The packed edits are read in wasm memory.
      const method = d.value;
      d.value = {
        [name](edits) {
          const slot = enter(this);
          try {
            return guarded(method, this, [argument(edits)]);
          } finally {
            if (slot !== undefined) slot.pins--;
            release();
          }
        },
      }[name];
    } else if (typeof d.value === 'function') {
      const method = d.value;
      d.value = { [name](...args) { return member(method, this, args); } }[name];
    }
    Object.defineProperty(NativePackage.prototype, name, d);
  }
  // Disposing frees the copy in wasm memory at once, and lets go of the
  // caller's bytes. After a trap nothing enters the module, so that a `using`
  // block ends without a second error.
  const dispose = typeof Symbol.dispose === 'symbol' ? Object.getOwnPropertyDescriptor(NativePackage.prototype, Symbol.dispose) : undefined;
  if (dispose) {
    const method = dispose.value;
    dispose.value = {
      [Symbol.dispose]() {
        const record = records.get(this);
        if (!trap) guarded(method, this, []);
        if (record === undefined) return;
        record.disposed = true;
        record.view = null;
        if (record.slot.at !== -1) unlist(record.slot);
        Reflect.deleteProperty(this, bytesKey);
      },
    }[Symbol.dispose];
    Object.defineProperty(NativePackage.prototype, Symbol.dispose, dispose);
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
