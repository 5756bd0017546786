#!/usr/bin/env bash
# Serves the phonebook pages of web/pages with lighttpd on 127.0.0.1 and a
# free port, over the module and the SQLite store built in build/, until
# Ctrl-C.  Every page but the login (and the phone feeds, which have a key
# of their own) needs an account:
#
#   scripts/serve.sh                              serves the pages
#   scripts/serve.sh add-user NAME [--read-only]  adds an account, or gives
#                                                 it a new password: the
#                                                 first line of stdin
#   scripts/serve.sh remove-user NAME             removes an account
#   scripts/serve.sh new-feed-key                 replaces the phones' feed
#                                                 key (the old URLs stop)
#
# Runs in a private IPC namespace (its own selection segment).  Its state
# folder (PB_WEB_STATE, default build/web) is made by this script for the
# user that runs it, or refused with a message: it must not be a symbolic
# link, must belong to this user and be open to nobody else, every folder
# above it must belong to root or this user (writable by others only when
# sticky, as /tmp), and everything in it must be a file of this list, of
# this user, and no symbolic link:
#   accounts          the accounts (pbweb.accounts)
#   form-secret       the key of the form tokens, made anew on every start
#   lighttpd.conf     the server's configuration, written to a new file and
#                     moved into place
#   error.log         the server's error log (written by the service user)
#   page-errors.log   what the pages write to stderr (likewise)
#   sessions/         login sessions (by the hash of their cookie) and the
#                     counts of failed logins, written by the pages
#   store/            the database, made with `pbstore init` (and a few
#                     sample entries on the first start)
#   phones/           the phone features' files (PHONEBOOK_PHONES_DIR): the
#                     feed key (made on the first start), the number
#                     settings and the caller-ID index, which the pages write
#   search-index/     the pages' search indexes (PB_WEB_CACHE), which the
#                     pages make again from the store whenever a book
#                     changes: the folder can be emptied at any time
#   imports/          contacts files uploaded for an import, each waiting
#                     for its confirmation (PB_WEB_IMPORTS; one per
#                     session, emptied on every start)
# Run as root, lighttpd drops to a service user (PB_WEB_USER, default
# www-data; PB_WEB_GROUP, default that user's group), so that the pages
# never run as root: the store is then made with `pbstore init --group`
# for that group, and the group may read the accounts and the secret and
# write the sessions (where the project, the build or the state lie below
# a folder the service user cannot pass through, the server sees them
# through bind mounts in a mount namespace of its own).  Run as another
# user, everything is that user's.
# PB_WEB_PORT picks the port; PB_WEB_PUBLIC_URL (http[s]://NAME[:PORT]) is
# the address of a proxy in front of the server that the pages answer
# for besides 127.0.0.1:PORT (https: the session cookie is Secure).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PB_WEB_BUILD:-$root/build}
state=${PB_WEB_STATE:-$build/web}
case "$root$build$state" in
  *'"'* | *'\'*) echo "serve.sh: the folders must not contain quotes or backslashes" >&2; exit 1 ;;
esac

die() {
  echo "serve.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: scripts/serve.sh [add-user NAME [--read-only] | remove-user NAME | new-feed-key]"
}

command=serve
case "${1:-}" in
  '') ;;
  add-user)
    [ $# -ge 2 ] && [ $# -le 3 ] || { usage >&2; exit 2; }
    command=add-user ;;
  remove-user)
    [ $# -eq 2 ] || { usage >&2; exit 2; }
    command=remove-user ;;
  new-feed-key)
    [ $# -eq 1 ] || { usage >&2; exit 2; }
    command=new-feed-key ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

# The user that owns the state, and the service user and group of the
# pages (empty unless run as root).
me=$(id -u)

octal_mode() { stat -c %a -- "$1"; }
owner_of() { stat -c %u -- "$1"; }
owner_name() { stat -c %U -- "$1"; }

# Every folder above the state must belong to root or to this user and be
# writable by nobody else (unless sticky): otherwise another user could
# swap the state folder for one of theirs between the checks and its use.
check_ancestors() {
  local dir=$1 mode owner
  while :; do
    owner=$(owner_of "$dir")
    mode=$(octal_mode "$dir")
    if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
      die "$dir, above the state folder, belongs to user $(owner_name "$dir"): choose a PB_WEB_STATE in folders of root or your own"
    fi
    if (( (8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0 )); then
      die "$dir, above the state folder, can be changed by other users (mode $mode): choose another PB_WEB_STATE"
    fi
    [ "$dir" = / ] && break
    dir=$(dirname -- "$dir")
  done
}

# One entry of the state folder or of sessions/: no symbolic link, and
# made by this user (or, in sessions/, by the service user).
check_entry() {
  local path=$1 owners=$2
  if [ -L "$path" ]; then
    die "$path is a symbolic link, which serve.sh never makes: another user may have planted it; remove it"
  fi
  case " $owners " in
    *" $(owner_of "$path") "*) ;;
    *) die "$path belongs to user $(owner_name "$path"), not to this server: another user may have planted it; remove it" ;;
  esac
}

entries_of() {
  local dir=$1 path
  for path in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
    if [ -e "$path" ] || [ -L "$path" ]; then printf '%s\n' "$path"; fi
  done
}

check_state_entries() {
  local path name
  while IFS= read -r path; do
    name=${path##*/}
    check_entry "$path" "$me"
    case $name in
      accounts | form-secret | lighttpd.conf | error.log | page-errors.log)
        [ -f "$path" ] || die "$path is not a plain file: remove it" ;;
      store | sessions | phones | search-index | imports)
        [ -d "$path" ] || die "$path is not a folder: remove it" ;;
      *.new.*)
        # Left behind by a write that was interrupted.
        [ -f "$path" ] || die "$path is not a plain file: remove it"
        rm -f -- "$path" ;;
      phonebook.db*)
        die "$state holds $name: it was made by an older serve.sh, which kept the database there; move the database files into $state/store/ or remove $state" ;;
      *)
        die "$path is not one of the files serve.sh makes: remove it or choose another PB_WEB_STATE" ;;
    esac
  done < <(entries_of "$state")
}

# The files of a folder that the pages write too (sessions/, phones/,
# search-index/, imports/):
# plain files of this user or the service user, and no symbolic links.
check_page_files() {
  local folder=$1 path
  while IFS= read -r path; do
    check_entry "$path" "$me ${service_uid:-$me}"
    [ -f "$path" ] || die "$path is not a plain file: remove it"
  done < <(entries_of "$folder")
}

# Gives a file or folder of the state the mode it should have: the owner
# alone, or also the service group (read, or read and write for folders).
share() {
  local mode=$1 path=$2
  if [ -n "$service_group" ]; then
    chgrp -- "$service_group" "$path"
    chmod -- "$mode" "$path"
  else
    chmod -- "${mode%??}00" "$path"
  fi
}

service_user= service_uid= service_group=
choose_service_user() {
  if [ "$me" != 0 ]; then
    if [ -n "${PB_WEB_USER:-}" ] && [ "$PB_WEB_USER" != "$(id -un)" ]; then
      die "only root can run the pages as another user (PB_WEB_USER=$PB_WEB_USER)"
    fi
    return
  fi
  service_user=${PB_WEB_USER:-www-data}
  service_uid=$(id -u -- "$service_user" 2>/dev/null) ||
    die "run as root, the pages need a service user, and there is no user $service_user: set PB_WEB_USER"
  [ "$service_uid" != 0 ] || die "the service user must not be root (PB_WEB_USER=$service_user)"
  service_group=${PB_WEB_GROUP:-$(id -gn -- "$service_user")}
  getent group "$service_group" >/dev/null || die "there is no group $service_group (PB_WEB_GROUP)"
}

# True when the service user can read the pages, the helpers and the
# module and write the sessions; says what it cannot, with why_not=1.
service_user_reaches() {
  local path
  for path in "$build/libphonebooklua.so" "$root/web/pages/index.lua" "$root/web/lib/pbweb/app.lua" "$root/web/gate.lua"; do
    if ! runuser -u "$service_user" -- test -r "$path"; then
      [ "${why_not:-}" != 1 ] || echo "serve.sh: the service user $service_user cannot read $path" >&2
      return 1
    fi
  done
  if ! runuser -u "$service_user" -- test -w "$state/sessions"; then
    [ "${why_not:-}" != 1 ] || echo "serve.sh: the service user $service_user cannot write $state/sessions" >&2
    return 1
  fi
}

# The view of the project, the build and the state under /run/phonebook-web
# (a tmpfs of this mount namespace alone, so that servers do not meet).
enter_bind_view() {
  local view=/run/phonebook-web
  mkdir -p -m 755 -- "$view"
  mount -t tmpfs -o mode=0755,size=64k phonebook-web "$view"
  mkdir -m 755 -- "$view/project" "$view/build" "$view/state"
  mount --bind -- "$root" "$view/project"
  mount --bind -- "$build" "$view/build"
  mount --bind -- "$state" "$view/state"
  root=$view/project build=$view/build state=$view/state
  why_not=1 service_user_reaches ||
    die "make the project and its build folder readable to $service_user (the folders themselves, not only those above them), or set PB_WEB_USER"
}

prepare_state() {
  local parent
  # Missing folders above the state are made open to read (as mkdir does
  # by default): the service user must pass through them.
  (umask 022 && mkdir -p -- "$(dirname -- "$state")")
  umask 077
  parent=$(cd -P -- "$(dirname -- "$state")" && pwd)
  state=${parent%/}/$(basename -- "$state")
  check_ancestors "$parent"
  if [ ! -e "$state" ] && [ ! -L "$state" ]; then
    # Fails when another process made it first; then it is checked as any.
    mkdir -m 700 -- "$state" 2>/dev/null || true
  fi
  [ ! -L "$state" ] || die "$state is a symbolic link: another user may have planted it; remove it or choose another PB_WEB_STATE"
  [ -d "$state" ] || die "$state is not a folder"
  [ "$(owner_of "$state")" = "$me" ] ||
    die "$state belongs to user $(owner_name "$state"), not to $(id -un): another user made it first; remove it or choose another PB_WEB_STATE"
  local mode
  mode=$(octal_mode "$state")
  if (( (8#$mode & 8#022) != 0 )); then
    die "$state could be changed by other users (mode $mode): check what is in it, then remove it or choose another PB_WEB_STATE"
  fi
  check_state_entries
  share 750 "$state"
  [ -d "$state/sessions" ] || mkdir -m 700 -- "$state/sessions"
  share 770 "$state/sessions"
  check_page_files "$state/sessions"
  [ -d "$state/store" ] || mkdir -m 700 -- "$state/store"
  # The pages write the caller-ID index here; new files take its group.
  [ -d "$state/phones" ] || mkdir -m 700 -- "$state/phones"
  share 2770 "$state/phones"
  check_page_files "$state/phones"
  [ -d "$state/search-index" ] || mkdir -m 700 -- "$state/search-index"
  share 2770 "$state/search-index"
  check_page_files "$state/search-index"
  [ -d "$state/imports" ] || mkdir -m 700 -- "$state/imports"
  share 2770 "$state/imports"
  check_page_files "$state/imports"
  if [ -f "$state/accounts" ]; then share 640 "$state/accounts"; fi
}

# The key of the phone feeds and the caller-ID lookup (32 random bytes in
# hex), apart from the form secret; the pages read it on every request.
make_feed_key() {
  local new
  new=$(mktemp "$state/phones/feed-key.new.XXXXXX")
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$new"
  share 640 "$new"
  mv -f -T -- "$new" "$state/phones/feed-key"
}

if [ "${PB_WEB_IN_NAMESPACE:-}" != 1 ]; then
  choose_service_user
  for tool in lua5.1 stat; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
  done
  prepare_state
  export LUA_PATH="$root/web/lib/?.lua;$root/core/?.lua;;"
  if [ "$command" = add-user ] || [ "$command" = remove-user ]; then
    PB_WEB_ACCOUNTS="$state/accounts" lua5.1 "$root/web/account_tool.lua" "${command%-user}" "$2" ${3+"$3"}
    share 640 "$state/accounts"
    exit 0
  fi
  if [ "$command" = new-feed-key ]; then
    make_feed_key
    echo "a new feed key is in $state/phones/feed-key; the old feed URLs no longer work"
    exit 0
  fi

  if [ "${PB_WEB_NO_BUILD:-}" != 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target phonebooklua pbstore -j"${JOBS:-4}" >/dev/null
  fi
  for tool in lighttpd unshare; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
  done
  # Where the project, the build or the state lie below a folder that the
  # service user cannot pass through (a private folder of root's), the
  # server sees them through a view of its own: bind mounts in a private
  # mount namespace.
  bind_view=0
  if [ -n "$service_user" ] && ! service_user_reaches; then bind_view=1; fi
  # Sessions and failed-login counts older than a session's lifetime.
  find "$state/sessions" -maxdepth 1 -type f -mmin +720 -delete
  # Uploads whose import was never confirmed.
  find "$state/imports" -maxdepth 1 -type f -delete
  [ -s "$state/accounts" ] ||
    echo "serve.sh: there is no account yet: add one with scripts/serve.sh add-user NAME (password on stdin)" >&2

  # lighttpd opens its logs after it has become the service user.
  for log in error.log page-errors.log; do
    [ -e "$state/$log" ] || : > "$state/$log"
    share 660 "$state/$log"
  done

  [ -s "$state/phones/feed-key" ] || make_feed_key
  share 640 "$state/phones/feed-key"

  # A new form secret on every start: no form token outlives the server.
  secret_new=$(mktemp "$state/form-secret.new.XXXXXX")
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$secret_new"
  share 640 "$secret_new"
  mv -f -T -- "$secret_new" "$state/form-secret"

  export PB_WEB_IN_NAMESPACE=1 PB_WEB_BUILD="$build" PB_WEB_STATE="$state"
  export PB_WEB_SERVICE_USER="$service_user" PB_WEB_SERVICE_GROUP="$service_group" PB_WEB_BIND_VIEW="$bind_view"
  if [ "$bind_view" = 1 ]; then exec unshare -i -m --propagation private -- "$0" "$@"; fi
  if [ "$me" = 0 ]; then exec unshare -i -- "$0" "$@"; fi
  exec unshare -r -i -- "$0" "$@"
fi

umask 077
service_user=${PB_WEB_SERVICE_USER:-}
service_group=${PB_WEB_SERVICE_GROUP:-}
if [ "${PB_WEB_BIND_VIEW:-}" = 1 ]; then enter_bind_view; fi
export PHONEBOOK_DB="$state/store/phonebook.db"
export PHONEBOOK_PHONES_DIR="$state/phones"
export LUA_CPATH="$build/?.so"
export LUA_PATH="$root/web/lib/?.lua;$root/core/?.lua;;"

public_host= public_origin= secure_cookie=0
if [ -n "${PB_WEB_PUBLIC_URL:-}" ]; then
  [[ $PB_WEB_PUBLIC_URL =~ ^(https?)://([A-Za-z0-9.-]+(:[0-9]+)?)/?$ ]] ||
    die "PB_WEB_PUBLIC_URL must be http://NAME[:PORT]/ or https://NAME[:PORT]/"
  public_host=${BASH_REMATCH[2],,}
  public_origin="${BASH_REMATCH[1]}://$public_host"
  [ "${BASH_REMATCH[1]}" = http ] || secure_cookie=1
fi

first_start=0
[ -e "$PHONEBOOK_DB" ] || first_start=1
if [ -n "$service_group" ]; then "$build/pbstore" init --group "$service_group"; else "$build/pbstore" init; fi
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

# The pages show times in the server's local time: its TZ, when set, goes
# to them (without it they use the system's zone).
zone=
case "${TZ:-}" in
  '') ;;
  *[!A-Za-z0-9_+:/.,-]*) die "TZ has characters that no time zone has" ;;
  *) zone="
  \"TZ\" => \"$TZ\"," ;;
esac

# The configuration goes to a new file (mktemp: exclusive, mode 0600) that
# then replaces the old one, so that nothing else can be read in its place.
write_config() {
  local new
  new=$(mktemp "$state/lighttpd.conf.new.XXXXXX")
  {
    cat <<CONF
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
  "PHONEBOOK_PHONES_DIR" => "$PHONEBOOK_PHONES_DIR",
  "LUA_CPATH" => "$LUA_CPATH",
  "LUA_PATH" => "$LUA_PATH",
  "LUA_INIT" => "@$root/web/gate.lua",
  "PB_WEB_SECRET_FILE" => "$state/form-secret",
  "PB_WEB_ACCOUNTS" => "$state/accounts",
  "PB_WEB_SESSIONS" => "$state/sessions",
  "PB_WEB_HOSTS" => "127.0.0.1:$1 $public_host",
  "PB_WEB_ORIGINS" => "http://127.0.0.1:$1 $public_origin",
  "PB_WEB_SECURE_COOKIE" => "$secure_cookie",
  "PB_WEB_CACHE" => "$state/search-index",
  "PB_WEB_IMPORTS" => "$state/imports",$zone
)
# The import takes a contacts file of up to 1 MiB (and says so of one up
# to 2 MiB); every other form is small.
\$HTTP["url"] == "/import.lua" { server.max-request-size = 2048 }
CONF
    if [ -n "$service_user" ]; then
      printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$service_user" "$service_group"
    fi
  } > "$new"
  mv -f -T -- "$new" "$state/lighttpd.conf"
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
