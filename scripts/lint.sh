#!/usr/bin/env bash
# Lint, format and import checks: ESLint and Prettier over the page, tests, scripts and
# benchmarks; the page's import rules (no circle, layers downward); clang-format over the
# launcher's sources.
set -euo pipefail
cd "$(dirname "$0")/.."
npx eslint --max-warnings 0 .
npx prettier --check --log-level warn .
npx depcruise page --config .dependency-cruiser.cjs
if [ -f launcher/.clang-format ]; then
  find launcher/src launcher/tests \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
fi
echo "lint: ok"
