#!/bin/sh
# Runs a command on a virtual X display of its own: Xvfb picks a free display number, so any
# number of these can run side by side. The display goes away with the command. XVFB_SCREEN
# sets its size (default 1024x768x24). -noreset: without it the server resets whenever its last
# client leaves, and a client that connects meanwhile (the next xdotool, openbox, the program)
# is turned away, which a loaded machine makes likely.
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -ac -noreset -nolisten tcp -screen 0 "${XVFB_SCREEN:-1024x768x24}" 3>"$dir/display" 2>"$dir/log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
tries=0
while [ ! -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")" QT_QPA_PLATFORM=xcb "$@"
