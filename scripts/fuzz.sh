#!/usr/bin/env bash
# Runs every libFuzzer target of a build for SECONDS each, on a copy of its seed corpus in
# fuzz/corpus/<name>/ (the copy may grow; the repository's corpus stays as it is). The two run
# side by side, one per core. Fails on any crash, hang (10 s on one input), memory blow-up
# (2 GiB) or sanitizer report; the input that did it is kept in BUILD/fuzz-artifacts/.
#
#   scripts/fuzz.sh BUILD SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD SECONDS" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"

# Leaks inside third-party libraries are not ours; see lsan.supp. Any report ends the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

# name and longest input: a configuration of a few kilobytes reaches every line and value; a
# number beyond a few hundred characters only repeats what shorter ones already test.
fuzzers=("config 8192" "intconv 256")

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
pids=()
for entry in "${fuzzers[@]}"; do
  read -r name maxlen <<<"$entry"
  binary="$build/fuzz/fuzz_$name"
  [ -x "$binary" ] || { echo "missing $binary" >&2; exit 1; }
  corpus="$build/fuzz-corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  "$binary" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    >"$build/fuzz-$name.log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!fuzzers[@]}"; do
  read -r name _ <<<"${fuzzers[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz_$name: passed"
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$build/fuzz-$name.log" || true
  else
    echo "fuzz_$name: FAILED (log: $build/fuzz-$name.log)"
    tail -n 60 "$build/fuzz-$name.log"
    failed=1
  fi
done
exit "$failed"
