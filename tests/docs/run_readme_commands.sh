#!/bin/sh
# Runs the README's command lines that try the built module and client
# (the indented lines starting with scripts/demo.sh, export PHONEBOOK_DB or
# unshare), in order, from the project folder, over a new database.
# PBL_BUILD_DIR names the built folder.  $1: the project folder.
set -eu
cd "$1"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
commands="$folder/commands.sh"
{
  echo "set -e"
  echo "export PHONEBOOK_DB=\"$folder/demo.db\""
  sed -n -e 's/^    \(scripts\/demo\.sh .*\)$/\1/p' \
         -e 's/^    \(export PHONEBOOK_DB=.*\)$/\1/p' \
         -e 's/^    \(unshare .*\)$/\1/p' README.md |
    sed -e "s|\\\$PWD/build/try|$folder/try|" -e "s|build/pbstore|$PBL_BUILD_DIR/pbstore|g" \
        -e "s|build/pbl|$PBL_BUILD_DIR/pbl|g"
} >"$commands"
if [ "$(id -u)" = 0 ]; then sed -i 's/unshare --user --map-root-user --ipc/unshare --ipc/' "$commands"; fi
count=$(grep -c -e '^scripts/demo.sh' -e '^unshare' "$commands")
[ "$count" -ge 4 ] || { echo "only $count README commands found"; exit 1; }
cat "$commands"
sh -x "$commands"
echo "README commands: ok ($count)"
