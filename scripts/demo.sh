#!/usr/bin/env bash
# The main job: builds the module, the store library, pbstore and the
# client, then shows the client (pbl) at work on a demo store.
#
#   scripts/demo.sh               the tour: fills a "Demo" book on the first
#                                 run and runs the client's commands over it
#   scripts/demo.sh pbl ARGS...   one client command on the demo store
#                                 (scripts/demo.sh pbl --help lists them)
#   scripts/demo.sh run CMD...    any command there, with LUA_CPATH and
#                                 LUA_PATH set for the module and the client
#
# Everything runs in a private IPC namespace over the demo's own database,
# build/demo/phonebook.db (PHONEBOOK_DB overrides it): the machine's
# selection segment and the user's own phonebook are never touched.  Each
# run starts with `pbstore init`, which puts the demo's saved selection
# into the namespace's new segment, so the demo store keeps its selection
# from run to run.  PBL_BUILD_DIR names a folder built already (no build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" != "--inside" ]; then
  build="${PBL_BUILD_DIR:-}"
  if [ -z "$build" ]; then
    build="$root/build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target phonebooklua pbstore -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  fi
  export PBL_BUILD_DIR="$(cd "$build" && pwd)"
  export PHONEBOOK_DB="${PHONEBOOK_DB:-$PBL_BUILD_DIR/demo/phonebook.db}"
  mkdir -p "$(dirname "$PHONEBOOK_DB")"
  if [ "$(id -u)" = 0 ]; then private=(unshare --ipc); else private=(unshare --user --map-root-user --ipc); fi
  if "${private[@]}" true 2>/dev/null; then
    exec "${private[@]}" "$0" --inside "$@"
  fi
  # A container that may not make namespaces has an IPC namespace of its
  # own already; elsewhere this is the machine's.
  echo "demo: cannot enter a private IPC namespace here; the demo selects books in this" >&2
  echo "demo: machine's (or container's) shared selection segment" >&2
  exec "$0" --inside "$@"
fi
shift

build="$PBL_BUILD_DIR"
"$build/pbstore" init >/dev/null
export LUA_CPATH="$build/?.so;;"
export LUA_PATH="$root/client/?.lua;$root/core/?.lua;;"

case "${1:-}" in
  pbl) shift; exec "$build/pbl" "$@" ;;
  run) shift; exec "$@" ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [pbl ARGS... | run COMMAND...]" >&2; exit 2 ;;
esac

pbl() {
  echo "\$ pbl $*"
  "$build/pbl" "$@"
  echo
}

echo "demo store: $PHONEBOOK_DB (private IPC namespace)"
echo
# The id of the book named Demo (the JSON lines have their keys sorted).
demo_book() {
  "$build/pbl" books --json | sed -n 's/.*"id":\([0-9]*\),"modified":[0-9-]*,"name":"Demo".*/\1/p' |
    head -n 1
}
demo=$(demo_book)
if [ -z "$demo" ]; then
  echo "First run: making the book \"Demo\"."
  pbl create-book Demo
  demo=$(demo_book)
  pbl import-vcard "$root/examples/contacts.vcf" --book "$demo"
  # The store keeps modification times in seconds: a second between the
  # changes gives the list by modification time an order to show.
  sleep 1
  pbl add --book "$demo" --name "Grace Hopper" \
      --number "+1 555 0100,type=home,code=2,vanity=GRACE" --number "+1 555 0199,type=mobile" \
      --email "grace@example.org,type=work" --ringtone 3 \
      --video-url rtsp://door.example/stream --opener-key "#9"
  pbl add --book 255 --name "Reception" --number "**610,type=intern"
  sleep 1
  soren=$("$build/pbl" list --book "$demo" --json | sed -n 's/.*"name":"S[^"]*Kierkegaard".*"uid":\([0-9]*\).*/\1/p')
  pbl edit "$soren" --book "$demo" --category 1
fi

pbl books
pbl select "$demo"
pbl list
pbl list --internal --by name
pbl list --by modified --limit 3
pbl show --uid 1
pbl quickdials
pbl vanity-codes
pbl free-quickdial
echo "\$ pbl export --book $demo | head -n 3"
"$build/pbl" export --book "$demo" | head -n 3
echo
"$build/pbstore" check
echo
echo "More: scripts/demo.sh pbl --help; scripts/demo.sh run lua5.1 examples/book_page.lua"
