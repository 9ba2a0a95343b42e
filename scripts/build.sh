#!/usr/bin/env bash
# Builds the page (build/index.html), the Linux launcher (build/quorvane) with the page
# compiled in, and the two Windows executables (build/windows-386, build/windows-amd64).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
node scripts/build-page.mjs
cmake -S launcher -B build/linux -DCMAKE_BUILD_TYPE=Release -DQUORVANE_PAGE="$PWD/build/index.html" >/dev/null
cmake --build build/linux -j"$jobs"
# Replaced by rename: a launcher still running from build/quorvane keeps its old file.
cp --remove-destination build/linux/quorvane build/quorvane.new && mv -f build/quorvane.new build/quorvane
if [ "${QUORVANE_SKIP_WINDOWS:-}" != 1 ]; then
  for arch in 386 amd64; do
    cmake -S launcher -B "build/win-$arch" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/launcher/cmake/mingw-$arch.cmake" \
      -DQUORVANE_PAGE="$PWD/build/index.html" -DQUORVANE_TESTS=OFF >/dev/null
    cmake --build "build/win-$arch" -j"$jobs"
    mkdir -p "build/windows-$arch"
    cp --remove-destination "build/win-$arch/Quorvane.exe" "build/windows-$arch/Quorvane.exe"
  done
fi
