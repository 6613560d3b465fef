#!/usr/bin/env bash
# Relay throughput of vextrel-capture, measured side by side in one run: the sample tool writes LINES
# lines of about 80 bytes at mixed levels (three of four on standard output, one on standard error)
#   (a) alone, its output to /dev/null;
#   (b) under vextrel-capture -new-log, the program's output to /dev/null.
# Prints the median wall times of ROUNDS alternating rounds, relayed lines per second of (b), the ratio
# (b)/(a), and the peak resident memory of vextrel-capture (GNU time; "n/a" without it).
#
# Usage: bench/capture_bench.sh [BUILD_DIR] [LINES] [ROUNDS]
#   BUILD_DIR holds Release builds of the targets vextrel-capture and vextrel-tool (default: build).
set -euo pipefail

build=${1:-build}
lines=${2:-1000000}
rounds=${3:-3}
prog=$build/adapters/vextrel-capture/vextrel-capture
tool=$build/examples/vextrel-tool
if [ ! -x "$prog" ] || [ ! -x "$tool" ]; then
  echo "capture_bench: build the targets vextrel-capture and vextrel-tool in $build first" >&2
  exit 1
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
state=$tmp/state.json
write_state() {
  cat >"$state" <<EOF
{"adapter": {"home": "$tmp/home"},
 "vextrel": {"execution": {"path": "$tool"},
             "connect": {"url": "https://connect.example", "user": {"name": "bench", "password": "bench-password"},
                         "stream": {"name": "main"}}}}
EOF
}

gnu_time=""
if [ -x /usr/bin/time ] && /usr/bin/time -f '%e' true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

# run OUT_FILE CMD...: runs CMD with its output to /dev/null and prints "wall_seconds peak_kb".
run() {
  local out=$1
  shift
  if [ -n "$gnu_time" ]; then
    "$gnu_time" -f '%e %M' -o "$out" "$@" >/dev/null 2>&1 || { echo "capture_bench: $* failed" >&2; exit 1; }
    cat "$out"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "capture_bench: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc -l) n/a"
  fi
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

export VEXTREL_TOOL_LINES=$lines
: >"$tmp/a.all"
: >"$tmp/b.all"
: >"$tmp/b.mem"
for _ in $(seq "$rounds"); do
  run "$tmp/t" "$tool" >>"$tmp/a.all"
  write_state
  read -r wall mem < <(run "$tmp/t" "$prog" -new-log "$state")
  echo "$wall" >>"$tmp/b.all"
  echo "$mem" >>"$tmp/b.mem"
done

a=$(awk '{print $1}' "$tmp/a.all" | median)
b=$(median <"$tmp/b.all")
peak=$(sort -g "$tmp/b.mem" | tail -1)
awk -v a="$a" -v b="$b" -v n="$lines" -v peak="$peak" -v r="$rounds" 'BEGIN {
  printf "capture relay, %d lines, median of %d rounds\n", n, r
  printf "  (a) tool alone:             %.3f s\n", a
  printf "  (b) under vextrel-capture:  %.3f s\n", b
  printf "  relayed lines per second:   %.0f\n", (b > 0 ? n / b : 0)
  printf "  ratio (b)/(a):              %.2f\n", (a > 0 ? b / a : 0)
  if (peak == "n/a") printf "  peak memory (b):            n/a (needs GNU time)\n"
  else printf "  peak memory (b):            %.1f MB\n", peak / 1024
}'
