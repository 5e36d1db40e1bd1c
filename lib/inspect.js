'use strict';

// For the REPL and TypeScript: how a Package shows in util.inspect and
// console.log, and a type guard for the module's errors. Shared by index.js
// and the browser entry.

const custom = Symbol.for('nodejs.util.inspect.custom');

// The statuses that a pkgdoc error's `code` names (PkgdocError in index.d.ts).
const CODES = new Set([
  'InvalidArg', 'ParentNotFound', 'ParentNotObject', 'ObjectExpected', 'StringExpected', 'NameExpected',
  'FunctionExpected', 'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
  'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull', 'Closing',
  'BigintExpected', 'DateExpected', 'ArrayBufferExpected', 'DetachableArraybufferExpected', 'WouldDeadlock',
  'NoExternalBuffersAllowed', 'Unknown',
]);

function isPkgdocError(error) {
  try {
    return error instanceof Error && CODES.has(error.code);
  } catch {
    return false;
  }
}

const read = (get) => {
  try {
    return get();
  } catch {
    return null;
  }
};

// The size of what a Package holds: the bytes it was made from, which both
// backends keep under a symbol of their own (the caller's view natively, an
// ArrayBuffer of the copy's length under WebAssembly). Read only when shown,
// so that construction pays nothing for it; null once disposed.
function sizeOf(pkg) {
  for (const key of Object.getOwnPropertySymbols(pkg)) {
    const d = Object.getOwnPropertyDescriptor(pkg, key);
    if (!d || !('value' in d)) continue;
    if (ArrayBuffer.isView(d.value) || d.value instanceof ArrayBuffer) return d.value.byteLength;
  }
  return null;
}

// Inspecting a Package reads its name, latest tag, number of versions and
// size then, never throwing (what cannot be read shows as null).
function inspectable(Package) {
  Object.defineProperty(Package.prototype, custom, {
    value: function inspect(depth, options, inspect) {
      if (this === Package.prototype) return typeof inspect === 'function' ? inspect(this, { ...options, customInspect: false }) : '[Package]';
      const shown = {
        name: read(() => this.name),
        latest: read(() => this.distTags?.latest ?? null),
        versions: read(() => this.diff([]).addedVersions.length),
        size: read(() => sizeOf(this)),
      };
      const name = read(() => Object.getPrototypeOf(this).constructor.name) || 'Package';
      return `${name} ${typeof inspect === 'function' ? inspect(shown, options) : JSON.stringify(shown)}`;
    },
  });
  return Package;
}

module.exports = { inspectable, isPkgdocError };
