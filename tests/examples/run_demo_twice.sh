#!/bin/sh
# Runs scripts/demo.sh (given as $1) twice over a new database: the first
# run fills the demo book, the second finds it.  Both must end with the
# store's check passing, inside a private IPC namespace.
set -u
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export PHONEBOOK_DB="$folder/phonebook.db"
for run in first second; do
  if ! "$1" >"$folder/$run.out" 2>&1; then
    cat "$folder/$run.out"
    echo "the $run run of the demo failed"
    exit 1
  fi
  cat "$folder/$run.out"
  if grep -q "cannot enter a private IPC namespace" "$folder/$run.out" ||
     ! grep -q "^$PHONEBOOK_DB: ok$" "$folder/$run.out"; then
    echo "the $run run of the demo did not end with the store check passing in private"
    exit 1
  fi
done
grep -q "^First run" "$folder/first.out" && ! grep -q "^First run" "$folder/second.out" ||
  { echo "the first run must fill the demo book, the second must find it"; exit 1; }
# Newest first: the entry edited last, then the one added before it.
newest=$(sed -n '/^\$ pbl list --by modified --limit 3$/,/^$/p' "$folder/second.out" |
         awk 'NR > 2 && NF { print $3, $4 }' | head -n 2 | tr '\n' ',')
[ "$newest" = "Søren Kierkegaard,Grace Hopper," ] ||
  { echo "the list by modification time does not show the newest first: '$newest'"; exit 1; }
echo "demo: ok"
