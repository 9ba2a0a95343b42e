#!/usr/bin/env bash
# Builds and starts Quorvane. Without a display the launcher cannot open a window:
# it prints the address to open in a browser instead. As root, the launcher starts the app
# window without chromium's sandbox, which chromium demands there; a plain user keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVANE_SKIP_WINDOWS=1 scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QUORVANE_NO_APP=1
  echo "Pas d'affichage : ouvre dans un navigateur l'adresse affichée ci-dessous (Entrée pour arrêter)."
elif [ "$(id -u)" = 0 ]; then
  echo "Lancé en root : chromium refuse de démarrer en root avec son bac à sable, la fenêtre de Quorvane s'ouvre donc avec --no-sandbox (seulement en root). Lance scripts/run.sh en utilisateur ordinaire pour garder le bac à sable."
fi
exec build/quorvane
