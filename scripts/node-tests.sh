#!/usr/bin/env bash
# Runs every *.test.mjs under the given folders with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r f; do files+=("$f"); done < <(find "$dir" -name '*.test.mjs' | sort)
done
if [ ${#files[@]} -eq 0 ]; then echo "no tests under $*"; exit 0; fi
exec node --test "${files[@]}"
