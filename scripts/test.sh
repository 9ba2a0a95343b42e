#!/usr/bin/env bash
# Builds everything, then runs all tests: launcher unit tests (ctest), page unit tests
# (node), launcher integration and browser tests (real binary, real chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/lint.sh
scripts/build.sh
(cd build/linux && ctest --output-on-failure -j2)
scripts/node-tests.sh tests/page
scripts/node-tests.sh tests/launcher
scripts/node-tests.sh tests/e2e
