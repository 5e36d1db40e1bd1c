#!/usr/bin/env bash
# The host-fault build (build-fault/pkgdoc.node): every host call counted, and
# the Nth made to fail on request (test/fault/fault.cpp). Never shipped: only
# this script sets the switch and adds that file.
set -euo pipefail
cd "$(dirname "$0")/../.."
EXTRA_SOURCES=test/fault/fault.cpp exec bash test/variant.sh build-fault -O1 -g -DPKGDOC_FAULT_INJECTION
