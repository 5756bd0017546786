#!/bin/sh
# Runs a command in a private IPC namespace over a temporary store, so that
# it never reaches the machine's selection segment or the user's phonebook.
set -eu
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export PHONEBOOK_DB="$folder/phonebook.db"
if [ "$(id -u)" = 0 ]; then
  unshare --ipc "$@"
else
  unshare --user --map-root-user --ipc "$@"
fi
