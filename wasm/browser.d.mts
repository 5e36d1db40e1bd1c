// Types of the browser entry: init() resolves to the same exports as the
// Node.js entry, from the WebAssembly build.
import * as pkgdoc from '../index.js';

export type Pkgdoc = typeof pkgdoc;

/** Where the module comes from: a URL to fetch, a Response, its bytes, or the compiled module. */
export type WasmSource =
  | string
  | URL
  | Response
  | PromiseLike<Response>
  | ArrayBuffer
  | ArrayBufferView
  | WebAssembly.Module;

/**
 * Instantiates the WebAssembly build. Without a source it fetches
 * `pkgdoc.wasm` beside this module, once; with one it instantiates anew.
 */
export default function init(source?: WasmSource): Promise<Pkgdoc>;
