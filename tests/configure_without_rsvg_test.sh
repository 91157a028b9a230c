#!/bin/sh
# Configures the project as on a machine without rsvg-convert: configuring (and so building and
# testing) must not need a tool that only the package's icons use.
# Usage: configure_without_rsvg_test.sh SOURCE BUILD CMAKE
set -eu
source=$1
build=$2
cmake=$3
rm -rf "$build"
"$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_TESTS=OFF \
  -DKELMORA_DESIGNER=OFF -DKELMORA_RSVG_CONVERT=KELMORA_RSVG_CONVERT-NOTFOUND >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
grep -q "rsvg-convert (package librsvg2-bin) not found" "$build.log" ||
  { echo "the configure did not see rsvg-convert as missing"; cat "$build.log"; exit 1; }
echo "configured without rsvg-convert"
rm -rf "$build" "$build.log"
