#!/usr/bin/env bash
# The host-fault build (build-fault/pkgdoc.node): every host call counted, and
# the Nth made to fail on request. Never shipped: only this script sets the
# switch.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash test/variant.sh build-fault -O1 -g -DPKGDOC_FAULT_INJECTION
