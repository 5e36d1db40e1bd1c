'use strict';

// What the WebAssembly build needs from its host, for lib/wasm-core.js: the
// few WASI calls it makes, and emnapi's options, with the workarounds for
// the ways emnapi differs from Node.js (each pinned by test/wasm.test.js on
// a module without them, so that an emnapi upgrade that changes one fails
// there and the workaround can go). Like wasm-core, it requires nothing.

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

// emnapi's own checks on entering a function that may run JavaScript: the
// environment to go on with, or a status to return at once; and what it
// does when the body throws.
function entered(context, env) {
  if (!env) return 1;
  const envObject = context.envStore.get(env);
  envObject.checkGCAccess();
  if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(10);
  if (!envObject.canCallIntoJs()) return envObject.setLastError(envObject.moduleApiVersion >= 10 ? 23 : 10);
  envObject.clearLastError();
  return envObject;
}
function thrown(envObject, err) {
  envObject.tryCatch.setError(err);
  return envObject.setLastError(10);
}

// emnapi's check of the object a type tag is given or compared to: its
// handle, or the status to return.
function taggable(context, envObject, object) {
  if (!object) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
  const value = context.handleStore.get(object);
  if (!(value.isObject() || value.isFunction())) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 2);
  return value;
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
// `wrapping.making` is set by wasm-core only while a Package is made, so
// that the references of any other module on the same context are left
// alone; a context is mended once, however many modules are instantiated on
// it.
const wrapping = { making: false };
const mended = new WeakSet();
function mendWrapReferences(context) {
  if (mended.has(context)) return;
  mended.add(context);
  // Registered without a token to unregister by (a token costs the registry
  // a weak entry of its own): a holder reset since is passed over.
  const registry = new FinalizationRegistry((unheld) => {
    const { reference } = unheld;
    if (unheld.empty) return;
    unheld.reset();
    reference.invokeFinalizerFromGC();
  });
  class Unheld {
    constructor(value, reference) {
      this.empty = false;
      this.reference = reference;
      registry.register(value, this);
    }
    setWeak() {}
    clearWeak() {}
    reset() {
      this.empty = true;
      this.reference = null;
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
    const wrap = wrapping.making && count === 0;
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

// emnapi keeps what it knows of an object (its wrap and its tag) in a weak
// map per environment: every Package made cost an entry, and every
// collection a walk over them all. This module's environment keeps it in a
// private field of the object instead, a field of its own (the class is
// made anew for each environment); an object that takes no field (a host's
// global proxy may refuse one) goes to a weak map as before.
function privateBindings() {
  class Stamp {
    constructor(object) {
      return object;
    }
  }
  class Bound extends Stamp {
    #binding;
    constructor(object, binding) {
      super(object);
      this.#binding = binding;
    }
    static has(object) {
      return #binding in object;
    }
    static get(object) {
      return object.#binding;
    }
  }
  const refused = new WeakMap();
  const fielded = (value) => ((typeof value === 'object' && value !== null) || typeof value === 'function') && Bound.has(value);
  return {
    has: (object) => fielded(object) || refused.has(object),
    get: (object) => (fielded(object) ? Bound.get(object) : refused.get(object)),
    set(object, binding) {
      try {
        new Bound(object, binding);
      } catch {
        refused.set(object, binding);
      }
      return this;
    },
  };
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
      if (env._bindingMap instanceof WeakMap) env._bindingMap = privateBindings();
    }
    mendNextEnv = false;
    return env;
  };
}

// Views of wasm memory for the workarounds below, kept until the memory
// grows: growing detaches the old buffer, and a view of a detached buffer
// has length 0, which is cheaper to ask than the memory for its buffer.
function memoryViews(state) {
  const views = { buffer: null, bytes: new Uint8Array(0), words: null, data: null };
  return () => {
    if (views.bytes.length === 0) {
      views.buffer = state.memory.buffer;
      views.bytes = new Uint8Array(views.buffer);
      views.words = new Uint32Array(views.buffer);
      views.data = new DataView(views.buffer);
    }
    return views;
  };
}

// emnapi's napi_type_tag_object gives every object a new Uint32Array over a
// new buffer, made through the buffer of a 16-byte array, which the engine
// then has to move off its heap: a third of what tagging a Package cost.
// Tags are only ever read, so objects tagged alike share one array, found by
// comparing words. The rest is emnapi's function as it is, statuses included,
// and so is the check of a tag below.
function mendTypeTag(imports, context, state, memory) {
  const tags = []; // one array for each tag seen
  // The array for the tag at `at`, read as emnapi reads it.
  function tagAt(at) {
    // A tag out of place or out of memory throws, as in emnapi.
    if (at % 4 !== 0) return new Uint32Array(state.memory.buffer, at, 4);
    const { words } = memory();
    const i = at / 4;
    if (i + 4 > words.length) throw new RangeError('The type tag lies outside wasm memory');
    for (const tag of tags) {
      if (tag[0] === words[i] && tag[1] === words[i + 1] && tag[2] === words[i + 2] && tag[3] === words[i + 3]) return tag;
    }
    const tag = words.slice(i, i + 4);
    tags.push(tag);
    return tag;
  }
  imports.napi.napi_type_tag_object = function napi_type_tag_object(env, object, typeTag) {
    const envObject = entered(context, env);
    if (typeof envObject === 'number') return envObject;
    try {
      const value = taggable(context, envObject, object);
      if (typeof value === 'number') return value;
      typeTag >>>= 0;
      if (!typeTag) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      const binding = envObject.getObjectBinding(value.value);
      if (binding.tag !== null) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      binding.tag = tagAt(typeTag);
      return envObject.getReturnStatus();
    } catch (err) {
      return thrown(envObject, err);
    }
  };
  // Every member call checks its `this` so: the same comparison over the
  // same view, without a new view and DataView a call.
  imports.napi.napi_check_object_type_tag = function napi_check_object_type_tag(env, object, typeTag, result) {
    const envObject = entered(context, env);
    if (typeof envObject === 'number') return envObject;
    try {
      const value = taggable(context, envObject, object);
      if (typeof value === 'number') return value;
      if (!typeTag) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      if (!result) return envObject.setLastError(envObject.tryCatch.hasCaught() ? 10 : 1);
      const binding = envObject.getObjectBinding(value.value);
      const tag = binding.tag;
      let same = false;
      if (tag !== null) {
        const at = typeTag >>> 0;
        if (at % 4 !== 0) new Uint32Array(state.memory.buffer, at, 4);
        const { words } = memory();
        const i = at / 4;
        if (i + 4 > words.length) throw new RangeError('The type tag lies outside wasm memory');
        same = tag[0] === words[i] && tag[1] === words[i + 1] && tag[2] === words[i + 2] && tag[3] === words[i + 3];
      }
      const flag = result >>> 0;
      const { bytes } = memory();
      if (flag >= bytes.length) throw new RangeError('The result lies outside wasm memory');
      bytes[flag] = same ? 1 : 0;
      return envObject.getReturnStatus();
    } catch (err) {
      return thrown(envObject, err);
    }
  };
}

// emnapi's napi_get_named_property decodes the name from wasm memory and
// makes a DataView of the memory on every call; a pick asks for the same
// few names (JSON and parse, process and version) every time. An ASCII name
// is kept by its address and used again while the bytes there are the same;
// any other name goes to emnapi's function. The rest is emnapi's function
// as it is, statuses included.
function mendNamedProperty(imports, context, memory) {
  const original = imports.napi.napi_get_named_property;
  const names = new Map(); // address to [bytes, name]
  // The name at `at` if it is one kept or an ASCII one, else undefined.
  function nameAt(at) {
    const heap = memory().bytes;
    const kept = names.get(at);
    if (kept !== undefined) {
      const [text, name] = kept;
      let i = 0;
      while (i < text.length && heap[at + i] === text[i]) i++;
      if (i === text.length && heap[at + i] === 0) return name;
    }
    let end = at;
    while (end < heap.length && heap[end] !== 0 && heap[end] < 0x80) end++;
    if (end === heap.length || heap[end] !== 0) return undefined;
    const text = heap.slice(at, end);
    const name = String.fromCharCode.apply(null, text);
    if (names.size < 256 || kept !== undefined) names.set(at, [text, name]);
    return name;
  }
  imports.napi.napi_get_named_property = function napi_get_named_property(env, object, utf8name, result) {
    const name = env && object && utf8name && result ? nameAt(utf8name >>> 0) : undefined;
    if (name === undefined) return original(env, object, utf8name, result);
    const envObject = entered(context, env);
    if (typeof envObject === 'number') return envObject;
    try {
      const h = context.handleStore.get(object);
      if (h.value == null) throw new TypeError('Cannot convert undefined or null to object');
      let v;
      try {
        v = h.isObject() || h.isFunction() ? h.value : Object(h.value);
      } catch {
        return envObject.setLastError(2);
      }
      const value = envObject.ensureHandleId(v[name]);
      memory().data.setUint32(result >>> 0, value, true);
      return envObject.getReturnStatus();
    } catch (err) {
      return thrown(envObject, err);
    }
  };
}

// emnapi's napi_get_typedarray_info enters every view of wasm memory it is
// asked about in a weak map, against the memory's growth: the loader's
// copies, one per construction and per call with bytes. The module reads
// such a view only during the call it is given in, so its place and length
// are written at once; any other view goes to emnapi's function.
function mendTypedArrayInfo(imports, context, memory) {
  const original = imports.napi.napi_get_typedarray_info;
  const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const read = (key) => Object.getOwnPropertyDescriptor(TypedArray, key).get;
  const [tagOf, bufferOf, lengthOf, offsetOf] = [Symbol.toStringTag, 'buffer', 'length', 'byteOffset'].map(read);
  imports.napi.napi_get_typedarray_info = function napi_get_typedarray_info(env, typedarray, type, length, data, arraybuffer, byteOffset) {
    const value = env && typedarray ? context.handleStore.get(typedarray)?.value : undefined;
    const { buffer, data: words } = memory();
    if (!ArrayBuffer.isView(value) || tagOf.call(value) !== 'Uint8Array' || bufferOf.call(value) !== buffer) {
      return original(env, typedarray, type, length, data, arraybuffer, byteOffset);
    }
    const envObject = context.envStore.get(env);
    envObject.checkGCAccess();
    if (type) words.setInt32(type >>> 0, 1, true);
    if (length) words.setUint32(length >>> 0, lengthOf.call(value), true);
    if (data) words.setUint32(data >>> 0, offsetOf.call(value), true);
    if (arraybuffer) words.setUint32(arraybuffer >>> 0, envObject.ensureHandleId(buffer), true);
    if (byteOffset) words.setUint32(byteOffset >>> 0, offsetOf.call(value), true);
    return envObject.clearLastError();
  };
}

// Functions of emnapi that every member call or nearly every pick calls,
// as they are but for the DataView of wasm memory, which emnapi makes anew
// on each call and these keep until the memory grows.
function mendCallbackInfo(imports, context, memory) {
  const heap = () => memory().data;
  imports.napi.napi_get_cb_info = function napi_get_cb_info(env, cbinfo, argc, argv, thisArg, data) {
    if (!env) return 1;
    const envObject = context.envStore.get(env);
    if (!cbinfo) return envObject.setLastError(1);
    const info = context.scopeStore.get(cbinfo).callbackInfo;
    argc >>>= 0;
    argv >>>= 0;
    if (argv) {
      if (!argc) return envObject.setLastError(1);
      const wanted = heap().getUint32(argc, true) >>> 0;
      const given = Math.min(wanted, info.args.length);
      let i = 0;
      for (; i < given; i++) heap().setUint32(argv + i * 4, envObject.ensureHandleId(info.args[i]), true);
      for (; i < wanted; i++) heap().setUint32(argv + i * 4, 1, true);
    }
    if (argc) heap().setUint32(argc, info.args.length, true);
    if (thisArg) heap().setUint32(thisArg >>> 0, envObject.ensureHandleId(info.thiz), true);
    if (data) heap().setUint32(data >>> 0, info.data, true);
    return envObject.clearLastError();
  };
  imports.napi.napi_unwrap = function napi_unwrap(env, object, result) {
    const envObject = entered(context, env);
    if (typeof envObject === 'number') return envObject;
    try {
      if (!object) return envObject.setLastError(1);
      if (!result) return envObject.setLastError(1);
      const value = context.handleStore.get(object);
      if (!(value.isObject() || value.isFunction())) return envObject.setLastError(1);
      const reference = context.refStore.get(envObject.getObjectBinding(value.value).wrapped);
      if (!reference) return envObject.setLastError(1);
      heap().setUint32(result >>> 0, reference.data(), true);
      return envObject.getReturnStatus();
    } catch (err) {
      return thrown(envObject, err);
    }
  };
  imports.napi.napi_typeof = function napi_typeof(env, value, result) {
    if (!env) return 1;
    const envObject = context.envStore.get(env);
    envObject.checkGCAccess();
    if (!value) return envObject.setLastError(1);
    if (!result) return envObject.setLastError(1);
    const v = context.handleStore.get(value);
    let r;
    if (v.isNumber()) r = 3;
    else if (v.isBigInt()) r = 9;
    else if (v.isString()) r = 4;
    else if (v.isFunction()) r = 7;
    else if (v.isExternal()) r = 8;
    else if (v.isObject()) r = 6;
    else if (v.isBoolean()) r = 2;
    else if (v.isUndefined()) r = 0;
    else if (v.isSymbol()) r = 5;
    else if (v.isNull()) r = 1;
    else return envObject.setLastError(1);
    heap().setInt32(result >>> 0, r, true);
    return envObject.clearLastError();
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
      const memory = memoryViews(state);
      if (mend) mendTypeTag(imports, context, state, memory);
      if (mend) mendNamedProperty(imports, context, memory);
      if (mend) mendTypedArrayInfo(imports, context, memory);
      if (mend) mendCallbackInfo(imports, context, memory);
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

module.exports = { codedError, napiOptions, wrapping };
