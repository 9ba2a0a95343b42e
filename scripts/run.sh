#!/usr/bin/env bash
# Builds and starts Quorvane. Without a display the launcher cannot open a window:
# it prints the address to open in a browser instead.
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVANE_SKIP_WINDOWS=1 scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QUORVANE_NO_APP=1
  echo "Pas d'affichage : ouvre dans un navigateur l'adresse affichée ci-dessous (Entrée pour arrêter)."
fi
exec build/quorvane
