#!/usr/bin/env bash
# Relay throughput of vextrel-capture, measured side by side in one run: the sample tool writes LINES
# lines of about 80 bytes at mixed levels (three of four on standard output, one on standard error;
# parsed lines and lines whose bracket names no level)
#   (a) alone, its output to /dev/null;
#   (b) under vextrel-capture in the bare form (the default), the program's output to /dev/null;
#   (c) under vextrel-capture -new-log, the same;
#   (d), (e), (f) under vextrel-capture in the bare form, -new-log and -new-log -json-log, the program's
#       output a pipe (read by cat), where each write holds whole lines of at most PIPE_BUF bytes.
# Rounds take turns (a) to (f). Prints the median wall times of ROUNDS rounds, relayed lines per second
# of (b) to (f), their ratios to (a) and their peak resident memory, each beside its target; then the
# peak memory of relaying one 50 MB line without a line end in each log form, against the line's size.
#
# Usage: bench/capture_bench.sh [BUILD_DIR] [LINES] [ROUNDS]
#   BUILD_DIR holds Release builds of the targets vextrel-capture and vextrel-tool (default: build).
set -euo pipefail

build=${1:-build}
lines=${2:-1000000}
rounds=${3:-5}
# shellcheck source=bench/capture_common.sh
. "$(dirname "$0")/capture_common.sh"
capture_setup capture_bench "$build"

gnu_time=""
if [ -x /usr/bin/time ] && /usr/bin/time -f '%e' true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

# run CMD...: runs CMD with its output to /dev/null and prints "wall_seconds peak_kb".
run() {
  if [ -n "$gnu_time" ]; then
    "$gnu_time" -f '%e %M' -o "$tmp/t" "$@" >/dev/null 2>&1 || { echo "capture_bench: $* failed" >&2; exit 1; }
    cat "$tmp/t"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "capture_bench: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc -l) n/a"
  fi
}

# run_piped CMD...: the same with the output a pipe that cat reads.
run_piped() {
  if [ -n "$gnu_time" ]; then
    { "$gnu_time" -f '%e %M' -o "$tmp/t" "$@" 2>/dev/null || { echo "capture_bench: $* failed" >&2; exit 1; }; } | cat >/dev/null
    cat "$tmp/t"
  else
    local start end
    start=$(date +%s.%N)
    { "$@" 2>/dev/null || { echo "capture_bench: $* failed" >&2; exit 1; }; } | cat >/dev/null
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc -l) n/a"
  fi
}

peak() { sort -g | tail -1; }

export VEXTREL_TOOL_LINES=$lines
for f in a b c d e f; do : >"$tmp/$f"; done
for _ in $(seq "$rounds"); do
  run "$tool" >>"$tmp/a"
  vextrel_state "$tool"
  run "$prog" "$state" >>"$tmp/b"
  vextrel_state "$tool"
  run "$prog" -new-log "$state" >>"$tmp/c"
  vextrel_state "$tool"
  run_piped "$prog" "$state" >>"$tmp/d"
  vextrel_state "$tool"
  run_piped "$prog" -new-log "$state" >>"$tmp/e"
  vextrel_state "$tool"
  run_piped "$prog" -new-log -json-log "$state" >>"$tmp/f"
done
unset VEXTREL_TOOL_LINES

a=$(awk '{print $1}' "$tmp/a" | median)
awk -v a="$a" -v n="$lines" -v r="$rounds" 'BEGIN {
  printf "capture relay, %d lines (parsed and fallback lines on both streams), median of %d rounds\n", n, r
  printf "  (a) tool alone:                 %.3f s\n", a
}'
for form in b c d e f; do
  wall=$(awk '{print $1}' "$tmp/$form" | median)
  mem=$(awk '{print $2}' "$tmp/$form" | peak)
  case $form in
    b) name="(b) bare (the default):" ;;
    c) name="(c) -new-log:" ;;
    d) name="(d) bare, into a pipe:" ;;
    e) name="(e) -new-log, into a pipe:" ;;
    f) name="(f) JSON, into a pipe:" ;;
  esac
  # The ratio to the tool alone has a target for the forms into /dev/null.
  ratio_target=$([ "$form" = b ] || [ "$form" = c ] && echo " (target <= 2.5)" || echo "")
  awk -v a="$a" -v w="$wall" -v n="$lines" -v m="$mem" -v name="$name" -v rt="$ratio_target" 'BEGIN {
    printf "  %-31s %.3f s, %.0f lines/s (target >= 1000000), %.2fx the tool alone%s\n",
           name, w, (w > 0 ? n / w : 0), (a > 0 ? w / a : 0), rt
    if (m == "n/a") printf "  %-31s peak memory n/a (needs GNU time)\n", ""
    else printf "  %-31s peak memory %.1f MB (target <= 10)\n", "", m / 1024
  }'
done

# One 50 MB line without a line end: held until the tool's streams end, then relayed.
line_bytes=$((50 * 1024 * 1024))
cat >"$tmp/big-line" <<EOF
#!/bin/sh
head -c $line_bytes /dev/zero | tr '\\000' a
EOF
chmod +x "$tmp/big-line"
echo "one line of $((line_bytes / 1024 / 1024)) MiB without a line end"
for opts in "" "-new-log" "-new-log -json-log"; do
  vextrel_state "$tmp/big-line"
  # shellcheck disable=SC2086
  read -r wall mem < <(run "$prog" $opts "$state")
  awk -v w="$wall" -v m="$mem" -v l="$line_bytes" -v o="${opts:-bare}" 'BEGIN {
    if (m == "n/a") printf "  %-20s %.3f s, peak memory n/a (needs GNU time)\n", o ":", w
    else printf "  %-20s %.3f s, peak memory %.1f MB = %.2fx the line (target <= 2)\n", o ":", w, m / 1024, m * 1024 / l
  }'
done
