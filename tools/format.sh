#!/usr/bin/env bash
# npm run format: the C++ lines changed since the last commit (staged or not)
# through clang-format (.clang-format), so that code laid out by hand stays
# as it is, and what ESLint can fix in the JavaScript.
set -euo pipefail
cd "$(dirname "$0")/.."
cf=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$cf" ] || ! command -v git-clang-format >/dev/null; then
  echo "format.sh: clang-format and git-clang-format are needed (Debian: clang-format)" >&2
  exit 2
fi
git clang-format --quiet --force --binary "$cf" --extensions cpp,h,inc HEAD -- src test/native fuzz bench/native
npx --no -- eslint --fix .
