#!/usr/bin/env bash
# Page times of the web pages over loopback: scripts/serve.sh serves them
# from a scratch state over a book of N entries, and curl times each page
# from the request to the last byte, the CGI start included, as the median
# of RUNS requests (after one that is not counted).  Each time is shown
# beside the baseline of the same run, the login page (a CGI page that
# starts the interpreter but loads no module and reads no book), and the
# goal: at most 60 ms for a book page, a search and an edit form at
# 10,000 entries (a time above its goal is marked MISSED).  These are warm
# pages: the book's index (search-index/) is made by the uncounted request,
# in a later second than the book's last change.  The first book page by
# modification time and the first search after a change, each of which
# makes the book's index again, are shown without a goal.
# The book is bench/pages/fill_book.lua's (names "alpha 00012" and the like,
# a number and an address each, and 20 internal numbers).
#   bench/pages/page_times.sh BUILD_DIR [SIZES...]   (default 1000 10000)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "$1" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)
runs=${PB_BENCH_RUNS:-15}
for tool in curl lighttpd lua5.1 unshare; do
  command -v "$tool" >/dev/null || { echo "page_times.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pbl-page-times.XXXXXX")
# Run as root, the pages run as a service user, who must reach the state.
chmod 711 "$work"
server=
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

on_store() {
  local state=$1
  shift
  local namespace=(-r -i)
  [ "$(id -u)" != 0 ] || namespace=(-i)
  PHONEBOOK_DB="$state/store/phonebook.db" LUA_CPATH="$build/?.so" unshare "${namespace[@]}" lua5.1 "$@"
}

# The median of the times curl gives for a URL, in milliseconds.
median_ms() {
  local url=$1 jar=$2 i
  curl -s -o /dev/null -b "$jar" "$url"
  for ((i = 0; i < runs; i++)); do
    curl -s -o /dev/null -b "$jar" -w '%{time_total}\n' "$url"
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] * 1000 }'
}

once_ms() {
  curl -s -o /dev/null -b "$2" -w '%{time_total}' "$1" | awk '{ printf "%.1f", $1 * 1000 }'
}

report() {
  local what=$1 ms=$2 baseline=$3 goal=$4
  local ratio mark=""
  ratio=$(awk -v a="$ms" -v b="$baseline" 'BEGIN { printf "%.1f", a / b }')
  if [ -n "$goal" ]; then
    mark=$(awk -v a="$ms" -v g="$goal" 'BEGIN { print (a <= g ? "goal <= " g " ms: met" : "goal <= " g " ms: MISSED") }')
  fi
  printf '  %-44s %7s ms  %5sx baseline  %s\n' "$what" "$ms" "$ratio" "$mark"
}

for size in "${sizes[@]}"; do
  state="$work/state-$size"
  out="$work/serve-$size.out"
  PB_WEB_STATE="$state" PB_WEB_BUILD="$build" scripts/serve.sh add-user bench <<<"bench password 1" >/dev/null
  PB_WEB_STATE="$state" PB_WEB_BUILD="$build" PB_WEB_NO_BUILD=1 scripts/serve.sh >"$out" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q 'http://127' "$out" && break; sleep 0.1; done
  base=$(grep -o 'http://127[^/]*/' "$out" | head -1 || true)
  [ -n "$base" ] || { echo "page_times.sh: the server did not start:" >&2; cat "$out" >&2; exit 1; }
  book=$(on_store "$state" bench/pages/fill_book.lua "$size")
  # Numbers in national form match the book's international ones.
  printf 'country = 49\n' > "$state/phones/number-settings.conf"
  uid=$(on_store "$state" -e "local pb = require 'libphonebooklua'
    print(pb.read_book(0, 1, pb.sort_by_name, $book)[1].uid)")

  # The pages below are timed warm: an index made in the second of the
  # book's last change is not kept.
  sleep 1.1
  jar="$work/cookies-$size"
  curl -s -o /dev/null -c "$jar" -H "Origin: ${base%/}" \
    --data-urlencode user=bench --data-urlencode "password=bench password 1" --data-urlencode next=index.lua \
    "${base}login.lua"

  echo "page times at $size entries (median of $runs requests over loopback, CGI start included)"
  baseline=$(median_ms "${base}login.lua" "$jar")
  printf '  %-44s %7s ms\n' "baseline: the login page" "$baseline"
  goal=
  [ "$size" -lt 10000 ] || goal=60
  report "book page, by name" "$(median_ms "${base}book.lua?book=$book" "$jar")" "$baseline" "$goal"
  report "book page, by modification time" "$(median_ms "${base}book.lua?book=$book&sort=modified" "$jar")" \
    "$baseline" "$goal"
  report "book page, by modification time, merged" \
    "$(median_ms "${base}book.lua?book=$book&sort=modified&internal=1" "$jar")" "$baseline" "$goal"
  report "book page, page 40 of 50 a page" \
    "$(median_ms "${base}book.lua?book=$book&size=50&page=40" "$jar")" "$baseline" "$goal"
  report "book page, the last by modification time" \
    "$(median_ms "${base}book.lua?book=$book&sort=modified&page=100000" "$jar")" "$baseline" "$goal"
  report "search of the book, a name part (1/4 match)" "$(median_ms "${base}book.lua?book=$book&q=harlie" "$jar")" \
    "$baseline" "$goal"
  report "search of the book, a national number" "$(median_ms "${base}book.lua?book=$book&q=030%200000%201" "$jar")" \
    "$baseline" "$goal"
  report "search of the book, by modification time" \
    "$(median_ms "${base}book.lua?book=$book&q=bravo&sort=modified" "$jar")" "$baseline" "$goal"
  report "search of every book" "$(median_ms "${base}search.lua?q=delta%2000" "$jar")" "$baseline" ""
  report "edit form" "$(median_ms "${base}edit.lua?book=$book&uid=$uid" "$jar")" "$baseline" "$goal"
  report "entry page" "$(median_ms "${base}entry.lua?book=$book&uid=$uid" "$jar")" "$baseline" ""
  report "book list" "$(median_ms "${base}index.lua" "$jar")" "$baseline" ""
  # A change makes the book's index old: the next book page by
  # modification time, or search, makes it again (in a later second than
  # the change, or it would not be kept).
  change() {
    on_store "$state" -e 'local pb = require "libphonebooklua"
      assert(pb.write_entry({ name = "Changed" }, '"$book"') == 0)'
    sleep 1.1
  }
  change
  report "book page by modification time, first after a change" \
    "$(once_ms "${base}book.lua?book=$book&sort=modified" "$jar")" "$baseline" ""
  change
  report "search, the first after a change" "$(once_ms "${base}book.lua?book=$book&q=harlie" "$jar")" \
    "$baseline" ""
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
  server=
  echo
done
