#!/bin/sh
# Runs a command over a new store in a private IPC namespace, after
# `pbstore init` has made the namespace's selection segment, as a device
# does at boot.  $1: pbstore; the rest: the command.
set -eu
pbstore=$1
shift
exec "$(dirname "$0")/interpreters/run_in_private_ipc.sh" sh -c '"$0" init >/dev/null && exec "$@"' \
  "$pbstore" "$@"
