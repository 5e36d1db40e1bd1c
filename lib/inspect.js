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

const byteLengthOf = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get;

const read = (get) => {
  try {
    return get();
  } catch {
    return null;
  }
};

// The Package class as it is, but each instance made remembers the size of
// its document, and inspecting one reads its name, latest tag and number of
// versions then, never throwing (what cannot be read shows as null).
function inspectable(Package) {
  const sizes = new WeakMap();
  const Inspectable = new Proxy(Package, {
    construct(target, args, newTarget) {
      const pkg = Reflect.construct(target, args, newTarget);
      sizes.set(pkg, read(() => byteLengthOf.call(args[0])));
      return pkg;
    },
  });
  Package.prototype.constructor = Inspectable;
  Object.defineProperty(Package.prototype, custom, {
    value: function inspect(depth, options, inspect) {
      if (!sizes.has(this)) return typeof inspect === 'function' ? inspect(this, { ...options, customInspect: false }) : '[Package]';
      const shown = {
        name: read(() => this.name),
        latest: read(() => this.distTags?.latest ?? null),
        versions: read(() => this.diff([]).addedVersions.length),
        size: sizes.get(this),
      };
      const name = read(() => Object.getPrototypeOf(this).constructor.name) || 'Package';
      return `${name} ${typeof inspect === 'function' ? inspect(shown, options) : JSON.stringify(shown)}`;
    },
  });
  return Inspectable;
}

module.exports = { inspectable, isPkgdocError };
