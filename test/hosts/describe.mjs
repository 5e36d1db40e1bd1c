// A host's answer as plain JSON: Buffers become their text, a thrown value
// its kind, code and message. Shared by the scripts that print one table of
// answers per host (smoke.mjs, fixtures.mjs), so it uses no host's own API.
export function describe(fn) {
  try {
    const value = fn();
    if (value === undefined) return { undefined: true };
    return { value: JSON.parse(JSON.stringify(value, (k, v) => (v instanceof Uint8Array ? { bytes: Buffer.from(v).toString('latin1') } : v))) };
  } catch (error) {
    const plain = error instanceof Error && Object.getPrototypeOf(error) === Error.prototype;
    return { threw: { plain, name: error && error.name, code: error && error.code, message: error && error.message } };
  }
}
