#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (as root),
# then the pinned node packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  ca-certificates git cmake make g++ pkg-config
  libcpp-httplib-dev libcurl4-openssl-dev libssl-dev libgtest-dev googletest
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64 wine64
  nodejs npm chromium xvfb imagemagick procps libimage-exiftool-perl
)
missing=()
for p in "${pkgs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
npm ci --no-audit --no-fund
