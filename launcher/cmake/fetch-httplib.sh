#!/usr/bin/env bash
# Puts cpp-httplib's whole header (declarations and implementation) at <out>/httplib.h, from
# Debian's source package of the given version, with the given patches applied in order.
# Debian's binary package ships only the declarations, with the implementation compiled for
# Linux, so both builds take the source package's header instead.
# apt works on private copies of the system's own source lists, switched to source
# indexes: the system's apt setup is left untouched.
# Usage: fetch-httplib.sh <out> <debian-version> [patch...]
set -euo pipefail
out=$1
version=$2
shift 2
[ -s "$out/httplib.h" ] && exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/parts" "$tmp/lists/partial"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$tmp/sources.list"
else
  : > "$tmp/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  case "$f" in
    *.list) sed -n 's/^deb /deb-src /p' "$f" > "$tmp/parts/$(basename "$f")" ;;
    *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" > "$tmp/parts/$(basename "$f")" ;;
  esac
done
# The version may be newer than the system's own suites carry: the same archives' unstable
# suite is listed too (an archive without one, a security archive say, just fails its update).
for f in "$tmp"/sources.list "$tmp"/parts/*.list; do
  [ -s "$f" ] || continue
  sed -n 's/^\(deb-src\( \[[^]]*\]\)\? [^ ]*\) [^ ]* /\1 sid /p' "$f" > "$tmp/parts/$(basename "$f")-sid.list"
done
for f in "$tmp"/parts/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Suites:.*/Suites: sid/' "$f" > "${f%.sources}-sid.sources"
done
apt=(apt-get -qq -o "Dir::Etc::SourceList=$tmp/sources.list" -o "Dir::Etc::SourceParts=$tmp/parts"
     -o "Dir::State::Lists=$tmp/lists" -o APT::Sandbox::User=root)
# A list without source indexes fails here; the Debian ones are enough.
"${apt[@]}" update >/dev/null 2>&1 || true
cd "$tmp"
"${apt[@]}" source --download-only "cpp-httplib=$version" >/dev/null
# apt has checked the files against the signed index; dpkg-source need not again.
dpkg-source --no-check -x ./*.dsc src >/dev/null
for p in "$@"; do
  patch --quiet --forward -p1 -d src < "$p"
done
mkdir -p "$out"
cp src/httplib.h "$out/httplib.h.tmp"
mv "$out/httplib.h.tmp" "$out/httplib.h"
