#!/usr/bin/env bash
# Runs fuzz_frame for a number of seconds from the committed seeds, with the
# new inputs it finds kept in the build folder. Prints the executions count.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
binary=$(find "$build" -name fuzz_frame -type f -perm -u+x | head -n 1)
work="$build/fuzz-corpus"
mkdir -p "$work" "$build/fuzz-artifacts"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$here/../test/sanitizers/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$binary" "$work" "$here/corpus" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=30 \
  -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 > "$build/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$build/fuzz.log" >&2
  echo "fuzz_frame failed (status $status); the input is in $build/fuzz-artifacts" >&2
  exit "$status"
fi
echo "fuzz_frame: no finding in $seconds s"
