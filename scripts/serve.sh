#!/usr/bin/env bash
# Serves the phonebook pages of web/pages with lighttpd on 127.0.0.1 and a
# free port, over the module and the SQLite store built in build/, until
# Ctrl-C.
#
# Runs in a private IPC namespace (its own selection segment) with its own
# store in build/web/ (PB_WEB_STATE overrides the folder): the database,
# made with `pbstore init` and a few sample entries on the first start,
# the form secret (mode 0600, made on the first start), the server's
# configuration, its error log and the pages' (page-errors.log: what the
# pages write to stderr).  PB_WEB_PORT picks the port.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PB_WEB_BUILD:-$root/build}
state=${PB_WEB_STATE:-$build/web}
case "$root$build$state" in
  *'"'* | *'\'*) echo "serve.sh: the folders must not contain quotes or backslashes" >&2; exit 1 ;;
esac

if [ "${PB_WEB_IN_NAMESPACE:-}" != 1 ]; then
  if [ "${PB_WEB_NO_BUILD:-}" != 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target phonebooklua pbstore -j"${JOBS:-4}" >/dev/null
  fi
  for tool in lighttpd lua5.1 unshare; do
    command -v "$tool" >/dev/null || { echo "serve.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
  done
  export PB_WEB_IN_NAMESPACE=1 PB_WEB_BUILD="$build" PB_WEB_STATE="$state"
  if [ "$(id -u)" = 0 ]; then exec unshare -i -- "$0" "$@"; fi
  exec unshare -r -i -- "$0" "$@"
fi

mkdir -p "$state"
chmod 700 "$state"
umask 077
export PHONEBOOK_DB="$state/phonebook.db"
export LUA_CPATH="$build/?.so"
export LUA_PATH="$root/web/lib/?.lua;$root/core/?.lua;;"
secret="$state/form-secret"

first_start=0
[ -e "$PHONEBOOK_DB" ] || first_start=1
"$build/pbstore" init
if [ ! -s "$secret" ]; then
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$secret.new"
  chmod 600 "$secret.new"
  mv "$secret.new" "$secret"
fi
if [ "$first_start" = 1 ]; then lua5.1 "$root/web/sample_entries.lua"; fi

# Ports in use (any state) from the kernel's socket tables, in hex.
used_ports() {
  awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u
}

listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

write_config() {
  cat > "$state/lighttpd.conf" <<CONF
server.modules = ("mod_cgi", "mod_setenv")
server.document-root = "$root/web/pages"
server.bind = "127.0.0.1"
server.port = $1
server.tag = "phonebook"
server.errorlog = "$state/error.log"
server.breakagelog = "$state/page-errors.log"
server.max-request-size = 64
index-file.names = ("index.lua")
static-file.exclude-extensions = (".lua")
mimetype.assign = (".css" => "text/css; charset=utf-8", ".png" => "image/png")
cgi.assign = (".lua" => "$(command -v lua5.1)")
setenv.set-environment = (
  "PHONEBOOK_DB" => "$PHONEBOOK_DB",
  "LUA_CPATH" => "$LUA_CPATH",
  "LUA_PATH" => "$LUA_PATH",
  "PB_WEB_SECRET_FILE" => "$secret",
)
CONF
}

server=
stop() {
  trap - INT TERM
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  echo "Server stopped."
  exit 0
}
trap stop INT TERM

# A port that looks free can be taken before lighttpd binds it: try again.
for attempt in 1 2 3 4 5; do
  port=${PB_WEB_PORT:-}
  if [ -z "$port" ]; then
    used=$(used_ports)
    while :; do
      port=$((20000 + RANDOM % 40000))
      grep -qx "$(printf '%04X' "$port")" <<<"$used" || break
    done
  fi
  write_config "$port"
  lighttpd -D -f "$state/lighttpd.conf" &
  server=$!
  for _ in $(seq 50); do
    listening "$port" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if listening "$port"; then
    echo "Phonebook pages: http://127.0.0.1:$port/"
    echo "Store: $PHONEBOOK_DB (Ctrl-C stops the server)"
    wait "$server" || true
    server=
    echo "Server stopped." >&2
    exit 1
  fi
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  [ -z "${PB_WEB_PORT:-}" ] || break
done
echo "serve.sh: lighttpd did not start; see $state/error.log" >&2
exit 1
