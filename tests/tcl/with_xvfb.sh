#!/usr/bin/env bash
# Runs a command against a private Xvfb server. Xvfb picks a free display number
# itself (-displayfd), so any number of these can start at the same moment.
set -u
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/fd" 2>"$dir/log" &
xvfb=$!
if ! read -r -t 30 display <"$dir/fd"; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
