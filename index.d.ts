/// <reference types="node" />

/**
 * Every export of `pkgdoc`, as `require('pkgdoc')` and `import` give them.
 * This reference is generated from the comments of `index.d.ts` by
 * `npm run docs`; the guide (`docs/guide.md`) shows how the pieces fit
 * together.
 *
 * @packageDocumentation
 */

/**
 * The byte span `[start, end)` of a value inside the bytes given: quotes and
 * brackets included, surrounding whitespace not.
 */
export interface ValueSpan {
  /** Offset of the value's first byte, counted from the first byte of the view. */
  start: number;
  /** Offset one past the value's last byte. */
  end: number;
}

/**
 * A span as a two-element array `[start, end]`, `end` exclusive. The spans of
 * a `Package` count from the first byte of the document's value: when the
 * bytes start with whitespace, add its length before cutting them.
 */
export type PositionPair = [start: number, end: number];

/**
 * Every error pkgdoc throws is a plain `Error` with a `code`. A JavaScript
 * exception raised while an argument is read (a throwing getter or Proxy)
 * propagates unchanged instead.
 */
export interface PkgdocError extends Error {
  /**
   * `InvalidArg` for everything pkgdoc rejects itself (a bad argument, JSON
   * that is not well-formed, a text of 4 GiB or more); `StringExpected` for a
   * key path element that is not a string; `ParentNotFound` and
   * `ParentNotObject` from `setProperty` and `applyEdits`; otherwise the name
   * of the Node-API status of a host call that failed.
   */
  code:
    | 'InvalidArg'
    | 'ParentNotFound'
    | 'ParentNotObject'
    | 'ObjectExpected'
    | 'StringExpected'
    | 'NameExpected'
    | 'FunctionExpected'
    | 'NumberExpected'
    | 'BooleanExpected'
    | 'ArrayExpected'
    | 'GenericFailure'
    | 'PendingException'
    | 'Cancelled'
    | 'EscapeCalledTwice'
    | 'HandleScopeMismatch'
    | 'CallbackScopeMismatch'
    | 'QueueFull'
    | 'Closing'
    | 'BigintExpected'
    | 'DateExpected'
    | 'ArrayBufferExpected'
    | 'DetachableArraybufferExpected'
    | 'WouldDeadlock'
    | 'NoExternalBuffersAllowed'
    | 'Unknown';
}

/**
 * Whether `error` is an error thrown by pkgdoc: an `Error` whose `code` is
 * one of the statuses of `PkgdocError`. Never throws.
 */
export function isPkgdocError(error: unknown): error is PkgdocError;

/**
 * The span of the value at `keyPath`, reading the text only as far as that
 * value: finding `name` costs the same in a 20 MB document as in a 1 KB one.
 *
 * @param bytes JSON text; a `Buffer` is a `Uint8Array`.
 * @param keyPath Member names, at least one. There are no array indices:
 *   `"0"` names a member called 0.
 * @returns The span, or `null` when a member on the way is missing.
 * @throws `InvalidArg` with the reader's message (line, column and the marked
 *   fragment) when the text up to the value is not well-formed or a key meets
 *   something that is not an object.
 *
 * @example
 * ```js
 * const { getIn } = require('pkgdoc');
 *
 * const bytes = Buffer.from('{"dist-tags": {"latest": "1.0.0"}}');
 * const span = getIn(bytes, ['dist-tags', 'latest']); // { start: 25, end: 32 }
 * bytes.subarray(span.start, span.end).toString(); // '"1.0.0"'
 * getIn(bytes, ['dist-tags', 'next']); // null
 * ```
 */
export function getIn(bytes: Uint8Array, keyPath: readonly string[]): ValueSpan | null;

/**
 * Whether a value exists at `keyPath`; reads and throws as `getIn` does.
 *
 * @param bytes JSON text.
 * @param keyPath Member names, at least one.
 */
export function hasIn(bytes: Uint8Array, keyPath: readonly string[]): boolean;

/** Kinds of answer of `detectSetPropertyPosition`; each value is its name. */
export declare const SetPropertyKind: {
  readonly Add: 'Add';
  readonly Update: 'Update';
  readonly ParentNotFound: 'ParentNotFound';
  readonly ParentNotObject: 'ParentNotObject';
};
export type SetPropertyKind = (typeof SetPropertyKind)[keyof typeof SetPropertyKind];

/** Kinds of answer of `detectDeletePropertyPosition`; each value is its name. */
export declare const DeletePropertyKind: {
  readonly FoundAndOnlyOne: 'FoundAndOnlyOne';
  readonly FoundAtStart: 'FoundAtStart';
  readonly FoundAtMiddle: 'FoundAtMiddle';
  readonly NotFound: 'NotFound';
};
export type DeletePropertyKind = (typeof DeletePropertyKind)[keyof typeof DeletePropertyKind];

/** The answer of `detectSetPropertyPosition`. */
export interface SetPropertyPosition {
  /** Whether the member is added or updated, or why it cannot be set. */
  kind: SetPropertyKind;
  /**
   * Add only, when the parent has members: the name of its last member, so
   * the new member needs a comma before it.
   */
  previous?: string;
  /** Update: the old value's span. Add: both the parent's closing brace. Otherwise 0. */
  start: number;
  /** As `start`: the end of the old value, the closing brace, or 0. */
  end: number;
}

/** The answer of `detectDeletePropertyPosition`. */
export interface DeletePropertyPosition {
  /** Where the member stands among its siblings, or `NotFound`. */
  kind: DeletePropertyKind;
  /** Cutting `[start, end)` removes the member and one comma; 0 and 0 for NotFound. */
  start: number;
  /** See `start`. */
  end: number;
}

/**
 * Where to replace the value at `keyPath`, or where to insert it when it is
 * missing, for a caller that splices the bytes itself. When a name occurs
 * more than once in an object, the first occurrence counts, as for `getIn`.
 *
 * @throws The reader's error as `getIn` does; a parent that is missing or not
 *   an object is an answer (`ParentNotFound`, `ParentNotObject`), not an error.
 */
export function detectSetPropertyPosition(
  bytes: Uint8Array,
  keyPath: readonly string[],
): SetPropertyPosition;

/**
 * The bytes to cut to remove the member at `keyPath` together with one
 * adjacent comma. For `{"a":1, "b":2}`, deleting `a` cuts `[1, 7)` and
 * deleting `b` cuts `[6, 13)`.
 *
 * @throws The reader's error as `getIn` does, also when the parent is not an
 *   object.
 */
export function detectDeletePropertyPosition(
  bytes: Uint8Array,
  keyPath: readonly string[],
): DeletePropertyPosition;

/**
 * A copy of `bytes` with the member at `keyPath` set to `valueText`. Every
 * byte outside the edit stays as it was. A missing member is added at the end
 * of its parent object, after a comma when the object has members, on a line
 * of its own when the closing brace stands on its own line.
 *
 * @param valueText Exactly one JSON value, as text: `'"1.0.0"'` for a string.
 * @throws `InvalidArg` when `valueText` is not one JSON value (nothing is
 *   spliced), `ParentNotFound` or `ParentNotObject` when the member has
 *   nowhere to go, and the reader's error as `getIn` does.
 *
 * @example
 * ```js
 * const { setProperty } = require('pkgdoc');
 *
 * const bytes = Buffer.from('{"dist-tags": {"latest": "1.0.0"}}');
 * setProperty(bytes, ['dist-tags', 'latest'], '"1.1.0"').toString(); // '{"dist-tags": {"latest": "1.1.0"}}'
 * JSON.parse(setProperty(bytes, ['dist-tags', 'next'], '"2.0.0"'))['dist-tags']; // { latest: '1.0.0', next: '2.0.0' }
 * ```
 */
export function setProperty(
  bytes: Uint8Array,
  keyPath: readonly string[],
  valueText: string | Uint8Array,
): Buffer;

/**
 * A copy of `bytes` without the member at `keyPath` and exactly one of the
 * commas next to it; an unchanged copy when the member is missing.
 *
 * @throws The reader's error as `getIn` does, also when the parent is not an
 *   object.
 */
export function deleteProperty(bytes: Uint8Array, keyPath: readonly string[]): Buffer;

/** One edit of `applyEdits`: set a member to a JSON value, or delete it. */
export type Edit =
  | { keyPath: readonly string[]; value: string | Uint8Array; delete?: false }
  | { keyPath: readonly string[]; delete: true };

/**
 * A copy of `bytes` with the edits applied one after another, as
 * `setProperty` and `deleteProperty` would apply them, byte for byte. The
 * edits are found in one walk over the document and written in one copy,
 * for any list: adjacent deletes, many members added to one object, sets
 * under a member an earlier edit added. An edit that lands in what an
 * earlier one changed sees that change. The bytes are checked as the
 * lookups check them; `Package#applyEdits` skips that for a Package.
 *
 * @throws An `EditError`: the error the failing edit's own call would throw,
 *   with `edit <index>: ` before its message. Nothing is returned then.
 */
export function applyEdits(bytes: Uint8Array, edits: readonly Edit[]): Buffer;

/** The error of a failing `applyEdits` list. */
export interface EditError extends PkgdocError {
  /** The position of the failing edit in the list, from 0. */
  index: number;
}

/**
 * Which build answers: `'native'` for the compiled addon, `'wasm'` for the
 * WebAssembly build (loaded where no native binary loads, or with
 * `PKGDOC_WASM=1`).
 */
export declare const backend: 'native' | 'wasm';

/** The options of `Package.prototype.pickManifest`, as npm-pick-manifest takes them. */
export interface PickManifestOptions {
  /** The tag used when `wanted` is empty, and preferred for `*`; `'latest'` by default. */
  defaultTag?: string;
  /** Only versions published at or before this date (by `time`) are picked. */
  before?: string | number | Date | null;
  /** The Node version `engines.node` is checked against; `process.version` by default, `null` for none. */
  nodeVersion?: string | null;
  /** The npm version `engines.npm` is checked against; none by default. */
  npmVersion?: string | null;
  /** Whether `stagedVersions.versions` may be picked. */
  includeStaged?: boolean;
  /** A range of versions to avoid: picked only when nothing else fits, marked `_shouldAvoid`. */
  avoid?: string | null;
  /** With `avoid`, look outside `wanted` (same major, then any) before settling on an avoided version. */
  avoidStrict?: boolean;
}

/** A picked manifest: the document's own members, and the marks npm adds. */
export interface PickedManifest {
  name?: string;
  /**
   * The manifest's `version`. Absent when the manifest has none (picked by
   * its key, `{"1.0.0": {"name": "x"}}`): npm returns the manifest as it is.
   */
  version?: string;
  bin?: Record<string, string>;
  /** The version falls in `avoid` (nothing better was found). */
  _shouldAvoid?: true;
  /** `avoidStrict` went outside `wanted`. */
  _outsideDependencyRange?: true;
  /** ...and outside the major version of the first pick. */
  _isSemVerMajor?: boolean;
  [member: string]: unknown;
}

/**
 * A handle on the bytes of one package document. The constructor checks once
 * that they hold exactly one well-formed JSON value in valid UTF-8; every
 * member then reads only the bytes it needs. The bytes are not copied: keep
 * them unchanged while the Package is in use. Nothing is cached: each access
 * reads the bytes again and builds new values.
 *
 * The content of the document never makes a getter throw: a member that is
 * missing, of another type or not decodable gives `null`, `{}` or `false`.
 * After the buffer is detached, transferred or resized, every member throws
 * `InvalidArg`.
 *
 * @example
 * ```js
 * const { Package } = require('pkgdoc');
 *
 * const pkg = new Package(Buffer.from('{"name": "demo", "dist-tags": {"latest": "1.0.0"}, "versions": {"1.0.0": {}}}'));
 * pkg.name; // 'demo'
 * pkg.distTags; // { latest: '1.0.0' }
 * pkg.diff([]).addedVersions; // [['1.0.0', [73, 75]]]
 * ```
 */
/** What {@link Package.transform} changes. */
export interface TransformOptions {
  /**
   * `true`: the abbreviated document, as {@link Package.abbreviate} makes
   * it. `{ time: true }`: the same with a `time` object of `created`,
   * `modified` and the times of the versions kept.
   */
  abbreviate?: boolean | { time?: boolean };
  /**
   * Every `versions.*.dist.tarball` that starts with `from` (as decoded)
   * starts with `to` instead: a mirror's own host, say.
   */
  tarballs?: { from: string; to: string };
  versions?: {
    /**
     * Drops the versions whose `time` entry is later (what `new Date()`
     * makes of it), as npm's `before` does; a version without a time is
     * kept.
     */
    before?: Date | string | number;
    /** Drops the versions that satisfy this semver range. */
    exclude?: string;
  };
  /** Top-level members to leave out, such as `readme`. */
  omit?: string[];
}

export class Package {
  /**
   * @param bytes The document; the Package keeps the view alive (the
   *   WebAssembly build also keeps a copy of it in its own memory).
   * @throws `InvalidArg` with the reader's message, positioned where reading
   *   stopped, when the bytes are not one well-formed JSON value in valid UTF-8.
   */
  constructor(bytes: Uint8Array);

  /**
   * Lets go of everything the Package holds at once, for `using` or a loop
   * over many documents: its bytes, the index of versions that its first
   * `pickManifest()` made (200 to 400 bytes a version, counted by the engine
   * as external memory while it lives) and the manifests its picks gave.
   * Natively the Package no longer holds the
   * caller's buffer, which can then be collected while the Package lives on;
   * the WebAssembly build also frees its copy of the bytes, which it otherwise
   * keeps until the Package is collected or the copy is evicted to make room
   * for others. Without it the index is freed only when the Package is
   * collected and the event loop has turned.
   * Afterwards every getter and method throws an `InvalidArg` error, "The
   * Package was disposed: it no longer holds its bytes", on both backends;
   * disposing twice does nothing. Present where the host has
   * `Symbol.dispose` (Node.js 18.18 and later).
   *
   * @example
   * ```js
   * const { Package } = require('pkgdoc');
   *
   * const pkg = new Package(Buffer.from('{"name":"a"}'));
   * pkg.name; // 'a'
   * pkg[Symbol.dispose]();
   * let message;
   * try {
   *   pkg.name;
   * } catch (error) {
   *   message = error.message;
   * }
   * message; // 'The Package was disposed: it no longer holds its bytes'
   * ```
   */
  [Symbol.dispose](): void;

  /**
   * The same release as `[Symbol.dispose]()`, under a name every host has;
   * for a Package from {@link Package.open} that keeps its file open, both
   * close the file too.
   */
  close(): void;

  /**
   * A Package over the indexed form that {@link Package.toIndexed} wrote,
   * answering every member as `new Package` over the document it begins
   * with. Only the footer, the index (its checksum and every span in it)
   * and the document's top level are checked here, not the whole document:
   * picks and `manifest()` read through the index and check each value
   * they answer with; the first other member checks the whole document,
   * with the errors construction gives.
   *
   * @param bytes The indexed form; kept alive as `new Package` keeps its
   *   bytes (the WebAssembly build copies them).
   * @param read For storage read by parts, as {@link Package.open} reads a
   *   file: `bytes` need hold only the index and footer at first, and
   *   `read(start, end)` is called to fill `bytes[start, end)` of the
   *   document before the Package reads it (the top level but for the
   *   inside of `versions` at once, then each manifest a pick answers with,
   *   or the whole document for the other members). An error it throws
   *   propagates from the member that asked. The WebAssembly build calls it
   *   once for the whole document.
   * @throws `InvalidArg` when the bytes do not end in an index footer, the
   *   format is newer than this pkgdoc reads, or the index does not check
   *   or no longer fits the document.
   *
   * @example
   * ```js
   * const { Package } = require('pkgdoc');
   *
   * const bytes = Buffer.from('{"name":"a","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0"}}}');
   * const cached = new Package(bytes).toIndexed();
   * Package.fromIndexed(cached).pickManifest('latest').version; // '1.0.0'
   * ```
   */
  static fromIndexed(bytes: Uint8Array, read?: (start: number, end: number) => void): Package;

  /**
   * A Package over a file: the indexed form, read from its footer on by
   * positioned reads, as {@link Package.fromIndexed} reads it, or plain
   * JSON, read and checked whole as `new Package` does. An indexed file
   * over 64 KiB stays open and is read by parts: the index, the
   * document but for the inside of `versions`, then each manifest a pick
   * answers with; `close()` or `Symbol.dispose` closes it (and so does
   * collecting a Package never closed). Other files are read whole and
   * closed before `open` returns, as is every file under WebAssembly. In a
   * browser, which has no files, it throws `InvalidArg`; read the bytes
   * there and use `fromIndexed`.
   *
   * @throws The file system's error (`ENOENT`...), or what `fromIndexed` or
   *   `new Package` throws for its bytes.
   */
  static open(path: string): Package;

  /**
   * The indexed form of the document, a new Buffer: the bytes this Package
   * was made from, unchanged, then an index of the spans picks read (the
   * top-level members, every version's key and manifest, the `time`
   * entries) and a 32-byte footer, as docs/indexed-format.md describes. A
   * cache writes it once; {@link Package.open} and
   * {@link Package.fromIndexed} then answer without reading the whole
   * document.
   *
   * @throws `InvalidArg` when the result would be 4 GiB or more, or when
   *   `versions` or `time` is an array or a string with elements or units
   *   (which picks read as entries, and an index lists members only).
   */
  toIndexed(): Buffer;

  /** The top-level `description` when it is a string, else `null`. */
  readonly description: string | null;

  /**
   * Compares the document's `versions` with the versions the caller holds,
   * reading only the version names and the extent of each manifest. Names are
   * compared byte for byte after unescaping. Without a top-level `versions`
   * both lists are empty; with one that is not an object, every argument is
   * removed.
   *
   * @param versions The versions held; may be empty.
   * @throws `InvalidArg` for an argument that is not an array, and
   *   `StringExpected` for an element that is not a string; the document's
   *   content never makes it throw.
   */
  diff(versions: readonly string[]): VersionDiff;

  /**
   * The string members of `dist-tags`, in document order (a repeated tag
   * keeps its first place and takes its last string value); `null` when
   * `dist-tags` is absent or `null`, `{}` when it is not an object.
   */
  readonly distTags: Record<string, string> | null;

  /**
   * The span of the value at `keyPath`, counted from the document's first
   * byte, or `null` when there is none or the document cannot be read along
   * the path. Throws only for a bad or empty `keyPath`.
   */
  getInPosition(keyPath: readonly string[]): PositionPair | null;

  /**
   * The manifest that the first string-valued `latest` tag of `dist-tags`
   * names, or `null`. A manifest that does not read as a `Version` (say, one
   * whose `funding` is an object, which about one real document in five has
   * in its latest manifest) is passed over and gives `null`; the document's
   * content never makes it throw.
   */
  getLatestVersion(): Version | null;

  /**
   * The manifest named `version`, read as `getLatestVersion()` reads the
   * latest one: `null` when it is missing or does not read as a `Version`.
   * Reads the document only up to that manifest.
   *
   * @throws `StringExpected` when `version` is not a string.
   */
  getVersion(version: string): Version | null;

  /**
   * The abbreviated document that npm clients ask for at install time, as
   * compact JSON in a new Buffer: `name`, `modified` (from `time`),
   * `dist-tags` and `versions`, each manifest cut down to the members that
   * installing needs, and `hasInstallScript: true` where `scripts` has a
   * `preinstall`, `install` or `postinstall`. Values are copied byte for byte
   * from the document; `JSON.parse` of the result equals the same projection
   * of `JSON.parse` of the document. With `{ time: true }`, a last member
   * `time` holds `created`, `modified` and the times of the versions kept
   * (for release-age checks), when the document's `time` is an object.
   */
  abbreviate(options?: { time?: boolean }): Buffer;

  /**
   * The document a registry proxy serves, made in one pass over the bytes
   * and one copy into a new Buffer that `JSON.parse` reads. Only what
   * changes is written; every other byte is copied as it is. Without
   * options, the document itself (members that repeat a name counted once,
   * as `JSON.parse` reads them).
   *
   * Versions dropped by `versions` take their `time` entries with them.
   * A dist-tag that named a dropped version goes too, but `latest`, which
   * points instead at the highest version kept that is not a prerelease, or
   * else the highest kept; that is what a registry does when a version is
   * unpublished.
   *
   * @param options What to change; every member is optional.
   * @throws `ObjectExpected`, `BooleanExpected` or `StringExpected` for an
   * option of the wrong type, and `InvalidArg` for a `before` that is not a
   * date or an `exclude` that is not a range.
   */
  transform(options?: TransformOptions): Buffer;

  /**
   * The manifest an install picks for `wanted`, the same object (deep-equal)
   * that npm-pick-manifest 12 gives for `JSON.parse` of the same bytes, or
   * the same error. `wanted` is a tag, a version or a range; `''`,
   * `undefined` and `null` stand for `opts.defaultTag`. Among the versions
   * that match (and were published before `opts.before`) it prefers ones
   * not avoided, not restricted, not staged, not deprecated and whose
   * `engines` fit the running Node and npm; `bin` is normalised. Reads the
   * version keys, `dist-tags`, the `time` entries it needs and the
   * `deprecated` and `engines` of the candidates; builds only the winner.
   * The first call reads the versions once for the later ones.
   *
   * As npm-pick-manifest gives the parsed document's own manifest, a later
   * pick on this Package that answers with the same manifest gives the same
   * object, as it was left (a change to it is seen by the next pick of it;
   * `bin` is not normalised again); a manifest npm marks (`_shouldAvoid`,
   * `_outsideDependencyRange`) is a new object each time. Another Package,
   * and `manifest()`, make their own.
   *
   * Throws like npm: `ETARGET` when nothing matches (with `type`, `wanted`,
   * `versions`, `name`, `distTags`, `defaultTag`), `E403` when the pick is
   * restricted by `policyRestrictions`, `ENOVERSIONS` when no version is
   * old enough, `EINVALIDTAGNAME`, and for file, git, URL and alias specs
   * what npm's spec parser throws for them (`EUNSUPPORTEDPROTOCOL` for
   * `workspace:*`, the host URL's `ERR_INVALID_URL`, a committish or an
   * alias it refuses), else "Only tag, version, and range are supported".
   * A `wanted` or string option of another type throws `StringExpected`;
   * `versions`, `time`, `stagedVersions` or `policyRestrictions` versions
   * written as an array or string of more than 2^24 elements or characters
   * throw `InvalidArg`.
   */
  pickManifest(wanted?: string | null, opts?: PickManifestOptions): PickedManifest;

  /**
   * The whole manifest of `version` (its key, matched after unescaping),
   * exactly as `JSON.parse` of the document holds it (the last of repeated
   * keys), whatever shapes it has; `null` when there is none.
   */
  manifest(version: string): unknown;

  /**
   * `applyEdits` on the bytes this Package was made from, in one walk and
   * one copy, without checking the bytes again: the same Buffer, the same
   * errors. On a Package from the indexed form too, the result is the plain
   * document; with `{ indexed: true }` it is the edited document's indexed
   * form instead, the Buffer `new Package(result).toIndexed()` would give,
   * without checking the result again.
   *
   * @throws An `EditError`, as `applyEdits`; `InvalidArg` when the buffer
   *   was detached, transferred or resized, or, with `indexed`, what
   *   {@link Package.toIndexed} throws for the edited document.
   *
   * @example
   * ```js
   * const { Package } = require('pkgdoc');
   *
   * const cached = new Package(Buffer.from('{"name":"a","dist-tags":{},"versions":{"1.0.0":{}}}')).toIndexed();
   * const edited = Package.fromIndexed(cached).applyEdits([{ keyPath: ['dist-tags', 'latest'], value: '"1.0.0"' }], { indexed: true });
   * Package.fromIndexed(edited).distTags; // { latest: '1.0.0' }
   * ```
   */
  applyEdits(edits: readonly Edit[], options?: { indexed?: boolean }): Buffer;

  /**
   * A summary of the whole document in one pass; manifests are not decoded,
   * only their keys collected. Throws `InvalidArg` with a positioned message
   * when a member does not fit (a `repository` that does not is left out).
   */
  getMetaInfo(): MetaInfo;

  /** Whether `time.unpublished` is a string or an object. */
  readonly isUnpublished: boolean;

  /**
   * The top-level `maintainers`: `null` when absent or `null`, `[]` when not an
   * array; elements that do not read as a `Human` are left out.
   */
  readonly maintainers: Human[] | null;

  /** The top-level `name` when it is a string, else `null`. */
  readonly name: string | null;

  /** The top-level `readme` when it is a string, else `null`. */
  readonly readme: string | null;

  /** The span of the top-level `readme` value, of any type, or `null`. */
  readonly readmePosition: PositionPair | null;

  /** The top-level `repository` as a string or a `Repository`, else `null`. */
  readonly repository: string | Repository | null;

  /** The string members of `time`, in document order; as `distTags`. */
  readonly time: Record<string, string> | null;

  /**
   * Every manifest of `versions`, by version string in document order (a
   * repeated version takes its later manifest). Throws `InvalidArg` at the
   * first manifest that does not read as a `Version`, with the line and
   * column within that manifest.
   */
  readonly versions: Record<string, Version>;
}

/** The answer of `Package#diff`. */
export interface VersionDiff {
  /**
   * Versions the document has and the argument lacks, in document order,
   * each with the span of its manifest (for a repeated version, the span of
   * its last occurrence).
   */
  addedVersions: Array<[version: string, span: PositionPair]>;
  /** Distinct argument versions the document does not have, in argument order. */
  removedVersions: string[];
}

/**
 * A version manifest, as far as pkgdoc reads it. Properties come in this
 * order; a member that is missing or `null` in the document is left out, and
 * every other member of the manifest is skipped. Each member must have its
 * type (strings, booleans, counts from 0 to 4294967295, arrays of strings,
 * objects of strings), or the whole manifest does not read.
 */
export interface Version {
  name?: string;
  version?: string;
  maintainers?: Human[];
  dist?: Dist;
  /** Only an array of strings reads; an object or a string fails the manifest. */
  funding?: string[];
  scripts?: Record<string, string>;
  /** From `_npmUser`. */
  npmUser?: Human;
  description?: string;
  /** From `_hasShrinkwrap`. */
  hasShrinkwrap?: boolean;
  os?: string[];
  cpu?: string[];
  libc?: string[];
}

/** The `dist` member of a manifest: where the tarball is and how to check it. */
export interface Dist {
  tarball?: string;
  shasum?: string;
  integrity?: string;
  /** Unsigned 32-bit. */
  fileCount?: number;
  /** Unsigned 32-bit. */
  unpackedSize?: number;
  signatures?: Signature[];
  attestations?: Attestation;
}

/** One element of `dist.signatures`. */
export interface Signature {
  sig?: string;
  keyid?: string;
}

/** `dist.attestations`. */
export interface Attestation {
  url?: string;
  provenance?: Provenance;
}

/** `dist.attestations.provenance`. */
export interface Provenance {
  predicateType?: string;
}

/** A maintainer or publisher. */
export interface Human {
  name?: string;
  email?: string;
  url?: string;
}

/** The object form of `repository`: an object, or an array of exactly these two strings. */
export interface Repository {
  type?: string;
  url?: string;
}

/** The answer of `Package#getMetaInfo`. */
export interface MetaInfo {
  name?: string;
  description?: string;
  readme?: string;
  repository?: string | Repository;
  maintainers?: Human[];
  distTags?: Record<string, string>;
  /** The string members of `time` other than `unpublished`; left out when none. */
  time?: Record<string, string>;
  /** Whether `time` has an `unpublished` member, whatever its value. */
  isUnpublished: boolean;
  /** The keys of `versions` in document order, repeats kept. */
  versionKeys: string[];
}
