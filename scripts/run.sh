#!/usr/bin/env bash
# Starts Kelmora for `make run`: with a simulated echo device on "COM1" unless the user names a
# device (DEVICE=/dev/ttyUSB0 or KELMORA_COM1). Without a display it starts the window on a
# virtual one, writes a screenshot and ends.
set -euo pipefail
build=${1:-build}
device=${2:-}
app="$build/app/kelmora"
devsim="$build/tools/kelmora-devsim"

sim_pid=""
workdir=$(mktemp -d /tmp/kelmora-run.XXXXXX)
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

if [ -n "$device" ]; then
  export KELMORA_COM1="$device"
  echo "COM1 is $device"
elif [ -n "${KELMORA_COM1:-}" ]; then
  echo "COM1 is $KELMORA_COM1 (from KELMORA_COM1)"
else
  "$devsim" --echo --quiet > "$workdir/devsim.out" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$workdir/devsim.out" ] && break
    sleep 0.05
  done
  KELMORA_COM1=$(head -n 1 "$workdir/devsim.out")
  export KELMORA_COM1
  echo "COM1 is a simulated device that echoes every byte: $KELMORA_COM1"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$app"
  exit 0
fi

shot="${SCREENSHOT:-$PWD/kelmora-screenshot.png}"
echo "No display: starting the window on a virtual display (Xvfb) for a screenshot."
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & app=$!
  for _ in $(seq 100); do
    xwininfo -root -children 2>/dev/null | grep -q "\"Tavrel\"" && break
    sleep 0.1
  done
  sleep 0.5
  import -window root -crop 700x600+0+0 "$2"
  kill $app; wait $app 2>/dev/null || true
' _ "$app" "$shot"
echo "Screenshot of the window: $shot"
