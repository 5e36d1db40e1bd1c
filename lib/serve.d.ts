/// <reference types="node" />
import type { Server } from 'node:http';

/** A line of the server's log, given to {@link ServeOptions.log}. */
export type ServeLogEntry =
  | {
      type: 'access';
      method: string;
      /** The request target as the client sent it. */
      path: string;
      status: number;
      /** Body bytes sent. */
      bytes: number;
      ms: number;
      /** `false` when the connection closed before the response ended. */
      complete: boolean;
    }
  | {
      type: 'error';
      method?: string;
      path?: string;
      status?: number;
      /** What the client was told (or, without a request, what happened). */
      message: string;
      /** Why: the upstream's status, the reader's message, the thrown error. */
      cause?: unknown;
    };

export interface ServeOptions {
  /**
   * A directory of documents (`<name>.json`, `@scope/<name>.json`) and
   * tarballs (`<name>/-/<file>`), or the `http:` or `https:` URL of an
   * upstream registry.
   */
  source: string;
  /**
   * The URL clients reach the server at, which tarball URLs are pointed at;
   * by default the listening address. The request's `Host` is never used.
   */
  url?: string;
  /** Holds back the versions published after this, as npm's `before` does, tarballs included. */
  before?: Date | string | number;
  /** Holds back the versions in this semver range, tarballs included. */
  exclude?: string;
  /** Top-level members left out of every document, such as `readme`. */
  omit?: string[];
  /** Milliseconds an upstream may take over a whole document, or stay silent within a tarball (30000); then 504. */
  timeout?: number;
  /** The most bytes an upstream document may decode to (1 GiB); larger ones are 502. */
  maxSize?: number;
  /** The most bytes the kept documents and their variants take (512 MiB). */
  cacheSize?: number;
  /**
   * Milliseconds an upstream document is served before it is checked again
   * with its ETag (60000); the check runs in the background while the kept
   * copy is served, and with 0 every request waits for it.
   */
  maxAge?: number;
  /** Called with every access line and every error. */
  log?: (entry: ServeLogEntry) => void;
}

/**
 * A read-only registry server (GET and HEAD; other methods get 405) on
 * `Package.transform()`, not yet listening. An upstream's 404 is a 404, any
 * other failure 502, its silence 504; redirects are followed within its
 * origin only.
 *
 * @throws `TypeError` or `RangeError` for an option that does not read,
 *   `InvalidArg` for a `before` or `exclude` that `transform()` refuses.
 */
export function createServer(options: ServeOptions): Server;
