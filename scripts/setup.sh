#!/usr/bin/env bash
# The first command on a fresh Debian machine or container: installs the
# packages that building and testing need (through sudo when not run as
# root), then runs the main job, scripts/demo.sh, as the calling user.
# Arguments go to scripts/demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then
  scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
  sudo scripts/install-deps.sh
else
  echo "setup: installing packages needs root: run this as root, or install sudo" >&2
  exit 1
fi
exec scripts/demo.sh "$@"
