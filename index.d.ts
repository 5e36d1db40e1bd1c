/// <reference types="node" />

/** The byte span `[start, end)` of a value inside the bytes given. */
export interface ValueSpan {
  start: number;
  end: number;
}

/** A span as a two-element array `[start, end]`. */
export type PositionPair = [start: number, end: number];

/**
 * Errors thrown by pkgdoc are plain `Error`s whose `code` names the status;
 * `setProperty` also throws `ParentNotFound` and `ParentNotObject`.
 */
export interface PkgdocError extends Error {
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
 * The span of the value at `keyPath` (member names, no array indices), or
 * `null` when a member on the way is missing. Throws the reader's error when
 * the text up to the value is not well-formed or a key meets a non-object.
 */
export function getIn(bytes: Uint8Array, keyPath: readonly string[]): ValueSpan | null;

/** Whether a value exists at `keyPath`; throws as `getIn` does. */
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

export interface SetPropertyPosition {
  kind: SetPropertyKind;
  /**
   * Add only, when the parent has members: the name of its last member, so
   * the new member needs a comma before it.
   */
  previous?: string;
  /** Update: the old value's span. Add: both the parent's closing brace. Otherwise 0. */
  start: number;
  end: number;
}

export interface DeletePropertyPosition {
  kind: DeletePropertyKind;
  /** Cutting `[start, end)` removes the member and one comma; 0 and 0 for NotFound. */
  start: number;
  end: number;
}

/**
 * Where to replace the value at `keyPath`, or where to insert it when it is
 * missing. Throws the reader's error as `getIn` does, except that a parent
 * that is not an object gives `ParentNotObject`.
 */
export function detectSetPropertyPosition(
  bytes: Uint8Array,
  keyPath: readonly string[],
): SetPropertyPosition;

/**
 * The bytes to cut to remove the member at `keyPath` together with one
 * adjacent comma. Throws the reader's error as `getIn` does.
 */
export function detectDeletePropertyPosition(
  bytes: Uint8Array,
  keyPath: readonly string[],
): DeletePropertyPosition;

/**
 * A copy of `bytes` with the member at `keyPath` set to `valueText`, which
 * must be one JSON value. Throws an error with `code` `ParentNotFound` or
 * `ParentNotObject` when the member has nowhere to go.
 */
export function setProperty(
  bytes: Uint8Array,
  keyPath: readonly string[],
  valueText: string | Uint8Array,
): Buffer;

/** A copy of `bytes` without the member at `keyPath` (unchanged when missing). */
export function deleteProperty(bytes: Uint8Array, keyPath: readonly string[]): Buffer;

/** One edit of `applyEdits`: set a member to a JSON value, or delete it. */
export type Edit =
  | { keyPath: readonly string[]; value: string | Uint8Array; delete?: false }
  | { keyPath: readonly string[]; delete: true };

/**
 * A copy of `bytes` with the edits applied one after another, as
 * `setProperty` and `deleteProperty` would apply them, made in one copy when
 * the edits touch disjoint places. A failing edit throws an error whose
 * `index` names it; nothing is returned then.
 */
export function applyEdits(bytes: Uint8Array, edits: readonly Edit[]): Buffer;

/** The error of a failing `applyEdits` list. */
export interface EditError extends PkgdocError {
  index: number;
}

/**
 * Which build answers: `'native'` for the compiled addon, `'wasm'` for the
 * WebAssembly build (loaded where no native binary loads, or with
 * `PKGDOC_WASM=1`).
 */
export declare const backend: 'native' | 'wasm';

/**
 * A handle on the bytes of one package document. The constructor checks once
 * that they hold exactly one well-formed JSON value in valid UTF-8; every
 * member then reads only the bytes it needs. The bytes are not copied: keep
 * them unchanged while the Package is in use.
 */
export class Package {
  constructor(bytes: Uint8Array);

  /** The top-level `description` when it is a string, else `null`. */
  readonly description: string | null;

  /**
   * Compares the document's `versions` with the versions the caller holds.
   * The document's content never makes it throw; an argument that is not an
   * array of strings does.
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
   * whose `funding` is an object) is passed over; the document's content never
   * makes it throw.
   */
  getLatestVersion(): Version | null;

  /**
   * The manifest named `version`, read as `getLatestVersion()` reads the
   * latest one: `null` when it is missing or does not read as a `Version`.
   * Reads the document only up to that manifest.
   */
  getVersion(version: string): Version | null;

  /**
   * The abbreviated document that npm clients ask for at install time, as
   * compact JSON in a new Buffer: `name`, `modified` (from `time`),
   * `dist-tags` and `versions`, each manifest cut down to the members that
   * installing needs. Values are copied byte for byte from the document.
   */
  abbreviate(): Buffer;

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
 * order; a member that is missing or `null` in the document is left out.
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

export interface Signature {
  sig?: string;
  keyid?: string;
}

export interface Attestation {
  url?: string;
  provenance?: Provenance;
}

export interface Provenance {
  predicateType?: string;
}

/** A maintainer or publisher. */
export interface Human {
  name?: string;
  email?: string;
  url?: string;
}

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
