'use strict';

// The WebAssembly build behind the native module's exports, for every host:
// Node.js, Bun and Deno load it through lib/wasm.js, browsers through
// wasm/browser.mjs (which is this file and lib/wasm-host.js wrapped as an ES
// module). It requires nothing else: the emnapi runtime and the compiled
// module are passed in.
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

const { codedError, napiOptions, wrapping } = require('./wasm-host');

// What a live Package keeps for the loader (its slot and its caller's view,
// null once disposed of), in private fields of the Package itself: a weak
// map would cost every construction an entry, and every collection a walk
// over all of them. A base class that returns the object it is given lets
// the fields be added to an object made elsewhere; nothing else can see
// them. An object that takes no field has its record in a weak map.
class Stamp {
  constructor(object) {
    return object;
  }
}
const unstamped = new WeakMap(); // object to { slot, view }
class Record extends Stamp {
  #slot;
  #view;
  constructor(object, slot, view) {
    super(object);
    this.#slot = slot;
    this.#view = view;
  }
  static keep(pkg, slot, view) {
    try {
      new Record(pkg, slot, view);
    } catch {
      unstamped.set(pkg, { slot, view });
    }
  }
  static slot(value) {
    if (typeof value !== 'object' || value === null) return undefined;
    return #slot in value ? value.#slot : unstamped.get(value)?.slot;
  }
  static view(pkg) {
    return #slot in pkg ? pkg.#view : unstamped.get(pkg).view;
  }
  static let(pkg) {
    if (#slot in pkg) pkg.#view = null;
    else unstamped.get(pkg).view = null;
  }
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
  // bytes, so that a listed copy keeps nothing else alive; a live Package
  // keeps its slot and the caller's view (see Record). A copy stays listed
  // after its Package is collected, until the module reports it finalised
  // or it is evicted; the module frees it then. A copy costs its bytes and
  // what keeping it takes.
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
    return copyIn([value], kept);
  }

  // Uint8Arrays copied one after another into the call's input.
  function copyIn(parts, kept = false) {
    let length = 0;
    for (const part of parts) {
      // As natively: offsets must fit in 32 bits. Below that, a text that
      // wasm memory (4 GiB in all) cannot hold fails as memory running out.
      const size = byteLengthOf.call(part);
      if (size >= 2 ** 32) {
        throw codedError(`Only support JSON less than 4 GB, the input JSON is too large here, len is ${size}`, 'InvalidArg');
      }
      length += size;
    }
    // The parts add up to 4 GiB or more: wasm memory cannot hold them.
    const pointer = length >= 2 ** 32 ? 0 : allocate(input, length, length, kept);
    if (pointer === 0) throw codedError('Out of memory', 'GenericFailure');
    const copy = new Uint8Array(state.memory.buffer, pointer, length);
    let at = 0;
    for (const part of parts) {
      if (byteLengthOf.call(part) !== 0) setBytes.call(copy, part, at);
      at += byteLengthOf.call(part);
    }
    return copy;
  }

  // Before a member runs: the Package's copy back in memory if it was
  // evicted, and pinned for the call. Undefined for a `this` that is not a
  // Package, which the native member refuses. As natively, a caller's
  // buffer detached or resized since construction cannot be read again:
  // the module is told, and the member says the bytes are gone.
  function enter(self) {
    const slot = Record.slot(self);
    if (slot === undefined) return undefined;
    const view = slot.at === -1 ? Record.view(self) : null;
    if (view !== null) {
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

  // After anything that constructs a Package over the current input: lists
  // the copy the module took, for the Package `pkg` over the caller's
  // `view`. A construction that failed (`pkg` undefined) after the module
  // took the copy lists it all the same, for its finaliser or an eviction
  // to free.
  function adopt(pkg, view) {
    const taken = trap ? 0 : adopted();
    if (!taken) return;
    const length = byteLengthOf.call(view);
    const slot = { copy: taken, length, cost: length + overhead, used: false, pins: 0, at: -1 };
    list(slot);
    if (pkg === undefined) return;
    Record.keep(pkg, slot, view);
    // A subclass may have frozen it already.
    Reflect.defineProperty(pkg, bytesKey, { value: view, configurable: true });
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
        wrapping.making = true;
        // The class itself rather than its Proxy: the engine gives objects
        // made for a Proxy as new.target a hidden class each.
        pkg = guarded(Reflect.construct, undefined, [target, [copy], newTarget === Package ? target : newTarget]);
      } finally {
        wrapping.making = false;
        adopt(pkg, view);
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
  // Package.fromIndexed() constructs as `new Package` does, over a copy
  // that is listed, evicted and made again from the caller's bytes alike.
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
        let pkg;
        try {
          const copy = argument(bytes, true);
          wrapping.making = true;
          pkg = guarded(method, NativePackage, [copy]) ?? undefined;
        } finally {
          wrapping.making = false;
          adopt(pkg, bytes);
          release();
        }
        return pkg;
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
    // close() is wrapped below with Symbol.dispose: it needs no copy in memory.
    if (name === 'constructor' || name === 'close') continue;
    if (d.get) {
      const get = d.get;
      d.get = { [name]() { return member(get, this, []); } }[name];
    } else if (name === 'applyEdits') {
      // The packed edits are read in wasm memory, and so is a text given to
      // edit after them: both in the one input a call has.
      const method = d.value;
      d.value = {
        [name](...args) {
          const slot = enter(this);
          try {
            if (args.length < 2) return guarded(method, this, [argument(args[0])]);
            const [edits, text] = args;
            const plain = (value) => ArrayBuffer.isView(value) && tagOf.call(value) === 'Uint8Array';
            if (!plain(edits) || !plain(text)) return guarded(method, this, [argument(edits), argument(text)]);
            const both = copyIn([edits, text]);
            const cut = byteLengthOf.call(edits);
            return guarded(method, this, [both.subarray(0, cut), both.subarray(cut)]);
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
  // block ends without a second error. close() is the same release, under a
  // name every host has.
  for (const key of [typeof Symbol.dispose === 'symbol' ? Symbol.dispose : undefined, 'close']) {
    const descriptor = key && Object.getOwnPropertyDescriptor(NativePackage.prototype, key);
    if (!descriptor) continue;
    const method = descriptor.value;
    descriptor.value = {
      [key]() {
        const slot = Record.slot(this);
        if (!trap) guarded(method, this, []);
        if (slot === undefined) return;
        Record.let(this);
        if (slot.at !== -1) unlist(slot);
        Reflect.deleteProperty(this, bytesKey);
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
