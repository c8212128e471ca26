#!/usr/bin/env bash
# Runs a command under a virtual X server of its own (Xvfb), stopped when the command ends:
#
#   scripts/xserver.sh SCREEN COMMAND [ARGS...]     (SCREEN as WIDTHxHEIGHTxDEPTH)
#
# The server picks a free display itself (-displayfd), trying each until all its sockets could
# be made. xvfb-run -a guesses one from the lock files in /tmp instead, which the Wine 10 chroot
# does not share with the host although both share the X sockets of the abstract namespace:
# there its guess collides with the servers of the host, up to its last try.
set -u
[ $# -ge 2 ] || {
  echo "usage: $0 SCREEN COMMAND [ARGS...]" >&2
  exit 2
}
screen=$1
shift
dir=$(mktemp -d)
server= child=
stop() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" </dev/null >"$dir/log" 2>&1 &
server=$!
# The number arrives once the server listens; nothing arrives when it could not start.
display=
read -r -t 300 display <"$dir/display"
if [ -z "$display" ]; then
  echo "xserver: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
# In the background, so that a stop signal reaches this script at once (a foreground command
# would delay the trap until it ended).
DISPLAY=":$display" "$@" &
child=$!
wait "$child"
rc=$?
child=
exit $rc
