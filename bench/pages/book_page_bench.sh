#!/usr/bin/env bash
# The book page's server time and pbl list, over the SQLite store, against
# their goals; run by scripts/bench.sh:
#   bench/pages/book_page_bench.sh BUILD [COUNT] [RUNS]
# BUILD is a build folder with the module, pbstore and pbl (Release).  A
# book of COUNT entries (default 10,000) is made in a new store, in a
# private IPC namespace.  Each figure is the median of RUNS (default 9)
# runs of a whole process, as the server runs a page (CGI: the interpreter
# starts, the page reads and renders, the process ends):
#   - the book page (web/pages/book.lua), 20 entries a page, by name and
#     by modification time, merged with the internal numbers or not, the
#     first page, one in the middle and the last: goal at most 60 ms each,
#     and beside it its ratio to a process that reads the whole book once
#     (the baseline, measured in the same run).  These are warm pages: the
#     book's index (kept in PB_WEB_CACHE) was made by a page before the
#     timed runs, in a later second than the book's last change;
#   - the first page by modification time after a change to the book, in
#     a later second, which makes the book's index again (no goal; each
#     run follows a change of its own);
#   - pbl list of the whole book: goal at most 2 times that baseline.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: book_page_bench.sh BUILD [COUNT] [RUNS]}" && pwd)"
count=${2:-10000}
runs=${3:-9}

if [ "${PBL_BENCH_INSIDE:-}" != 1 ]; then
  PBL_BENCH_INSIDE=1 exec "$root/tests/interpreters/run_in_private_ipc.sh" bash "$0" "$build" "$count" "$runs"
fi

export LUA_CPATH="$build/?.so;;"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# What the server gives the pages, as scripts/serve.sh makes it: the form
# secret, the address it answers for, an account and a logged-in session.
# The search index and imports folders are the server's too.
export PB_WEB_SECRET_FILE="$scratch/form-secret" PB_WEB_HOSTS=bench.invalid HTTP_HOST=bench.invalid
export PB_WEB_ACCOUNTS="$scratch/accounts" PB_WEB_SESSIONS="$scratch/sessions"
export PB_WEB_CACHE="$scratch/search-index" PB_WEB_IMPORTS="$scratch/imports"
export LUA_PATH="$root/web/lib/?.lua;$root/core/?.lua;;"
(umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$PB_WEB_SECRET_FILE" &&
 mkdir "$PB_WEB_SESSIONS" "$PB_WEB_CACHE" "$PB_WEB_IMPORTS")
echo "bench password" | lua5.1 "$root/web/account_tool.lua" add bench >/dev/null
cookie=$(lua5.1 -e 'local accounts, sessions = require "pbweb.accounts", require "pbweb.sessions"
  print((sessions.create("bench", accounts.stamp(accounts.find("bench")), os.time())))')
export HTTP_COOKIE="pb_session=$cookie"
"$build/pbstore" init >/dev/null
book=$(lua5.1 "$root/bench/pages/fill_book.lua" "$count")

# The median wall time of runs runs of the command, in microseconds.
median_us() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=${EPOCHREALTIME/./}
    "$@" >/dev/null
    end=${EPOCHREALTIME/./}
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# The page as the server runs it: its gate first (LUA_INIT), then the page.
page() {
  REQUEST_METHOD=GET QUERY_STRING="$1" SCRIPT_NAME=/book.lua LUA_INIT="@$root/web/gate.lua" \
    lua5.1 "$root/web/pages/book.lua"
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
verdict() {  # value bound
  if awk -v v="$1" -v b="$2" 'BEGIN { exit !(v <= b) }'; then echo "met"; else echo "MISSED"; fi
}

baseline=$(median_us lua5.1 "$root/bench/pages/read_whole_book.lua" "$book")
echo "book page and pbl list, $count entries (+20 internal numbers), median of $runs process runs"
echo "  baseline: a process that reads the whole book once           $(ms "$baseline") ms"
# The pages are timed warm: the book's index is made in a later second
# than the book's last change (an index made in that second is made again).
sleep 1.1
last=$(( (count + 19) / 20 ))
middle=$(( (last + 1) / 2 ))
for sort in name modified; do
  for internal in 0 1; do
    for page_number in 1 "$middle" "$last"; do
      query="book=$book&sort=$sort&size=20&page=$page_number&internal=$internal"
      shown=$(page "$query" | grep -c '<tr data-uid=' || true)
      if [ "$shown" != 20 ] && [ "$page_number" != "$last" ]; then
        echo "book page $query shows $shown rows, not 20" >&2; exit 1
      fi
      us=$(median_us page "$query")
      label="book page by $sort$([ "$internal" = 1 ] && echo ", merged" || echo ""), page $page_number"
      printf '  %-44s %8s ms (%.2f x baseline)  goal <= 60 ms: %s\n' "$label" "$(ms "$us")" \
        "$(awk -v a="$us" -v b="$baseline" 'BEGIN { print a / b }')" "$(verdict "$(ms "$us")" 60)"
    done
  done
done

listed=$("$build/pbl" list --book "$book" | wc -l)
if [ "$listed" != $((count + 1)) ]; then echo "pbl list printed $listed lines" >&2; exit 1; fi
us=$(median_us "$build/pbl" list --book "$book")
ratio=$(awk -v a="$us" -v b="$baseline" 'BEGIN { printf "%.2f", a / b }')
printf '  %-44s %8s ms = %s x baseline        goal <= 2 x: %s\n' "pbl list --book $book (all $count)" \
  "$(ms "$us")" "$ratio" "$(verdict "$ratio" 2)"

# pbl list of a book of one entry with a long name, against a process that
# reads that book once: with the lines trimmed in one pass the ratio stays
# about the same from 25 KB to 250 KB (trimming them pattern by pattern
# once took minutes for 250 KB).
for length in 25000 250000; do
  long=$(NAME_LENGTH=$length lua5.1 -e 'local pb = require "libphonebooklua"
    local rc, book = pb.create_book("Long name", -1)
    assert(rc == 0 and pb.write_entry({name = string.rep("n", tonumber(os.getenv("NAME_LENGTH")))}, book) == 0)
    print(book)')
  long_baseline=$(median_us lua5.1 "$root/bench/pages/read_whole_book.lua" "$long")
  us=$(median_us "$build/pbl" list --book "$long")
  printf '  %-44s %8s ms = %s x its book read (%s ms)\n' "pbl list, one name of $length bytes" "$(ms "$us")" \
    "$(awk -v a="$us" -v b="$long_baseline" 'BEGIN { printf "%.2f", a / b }')" "$(ms "$long_baseline")"
done

# The first page after a change: each run changes the book (adds an entry,
# not timed), waits for the next second and times one page, which makes
# the index again.  (A page in the second of the change reads through the
# module's sorted read instead: an index made then could not be kept.)
times=()
for ((i = 0; i < runs; i++)); do
  lua5.1 -e 'local pb = require "libphonebooklua"
    assert(pb.write_entry({name = "Changed"}, '"$book"') == 0)'
  sleep 1.1
  start=${EPOCHREALTIME/./}
  page "book=$book&sort=modified&size=20&page=1" >/dev/null
  end=${EPOCHREALTIME/./}
  times+=($((end - start)))
done
us=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
printf '  %-44s %8s ms (%.2f x baseline)  (no goal: it makes the index again)\n' \
  "book page by modified, first after a change" "$(ms "$us")" "$(awk -v a="$us" -v b="$baseline" 'BEGIN { print a / b }')"
