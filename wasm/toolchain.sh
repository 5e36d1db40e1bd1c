# Sourced by the WebAssembly build scripts: finds clang for wasm32-wasi and
# emnapi, or exits 2 saying what is missing, so that callers can skip.
cxx="${PKGDOC_WASM_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"
emnapi="$(node -p "require('path').dirname(require.resolve('emnapi/package.json'))" 2>/dev/null || true)"
missing=""
[ -n "$cxx" ] || missing="clang++"
[ -n "$emnapi" ] || missing="the emnapi package (npm install)"
if [ -z "$missing" ]; then
  probe="$(mktemp -d)"
  printf '#include <string>\nint main() { return std::string("x").size(); }\n' >"$probe/p.cpp"
  "$cxx" --target=wasm32-wasi -fno-exceptions "$probe/p.cpp" -o "$probe/p.wasm" 2>"$probe/err" ||
    missing="a wasm32-wasi C++ toolchain (clang, lld, wasi-libc, libc++ for wasm32): $(head -n 1 "$probe/err")"
  rm -rf "$probe"
fi
if [ -n "$missing" ]; then
  echo "$0: cannot build: missing $missing" >&2
  exit 2
fi
