#!/bin/sh
# The installed headers as a program meets them: copied alone into an empty folder, each
# compiles by itself with only Qt6Widgets' flags, includes or names no header that is not
# installed beside it, and names none of the library's private types or test seams.
# Usage: public_headers_test.sh <c++ compiler> <header>...
set -eu
compiler=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/kelmora"
for header in "$@"; do
  cp "$header" "$work/kelmora/"
done
status=0
for header in "$@"; do
  name=$(basename "$header")
  # Every header it includes or names, in code or in words, is installed beside it.
  for named in $(grep -oE '[A-Za-z0-9_]+\.h\b' "$header" | sort -u); do
    if [ ! -f "$work/kelmora/$named" ]; then
      echo "$name names $named, which is not installed"
      status=1
    fi
  done
  if grep -nwE 'HCOM|IComPort|ringbuffer|ringreadpos|ringwritepos' \
    "$header"; then
    echo "$name names a private type or a test seam"
    status=1
  fi
  # C++17: programs such as the example need not use the library's own C++20.
  printf '#include <kelmora/%s>\n' "$name" >"$work/use.cpp"
  # shellcheck disable=SC2046
  if ! "$compiler" -std=c++17 -fPIC -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I"$work" $(pkg-config --cflags Qt6Widgets) "$work/use.cpp"; then
    echo "$name does not compile alone"
    status=1
  fi
done
exit $status
