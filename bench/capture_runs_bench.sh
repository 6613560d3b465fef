#!/usr/bin/env bash
# vextrel-capture under real builds and CI runners, each figure beside its target:
#   (1) a real `make -j8` of 400 generated C files under the adapter against the build alone (median
#       wall time of ROUNDS rounds, taking turns);
#   (2) zombies of vextrel-capture in the middle of a run whose build starts 1,000 short-lived orphans;
#   (3) build fixtures that fail to fork under `ulimit -u 200`, alone (under a reaper, as an init reaps)
#       and under the adapter (run as a user of its own, as the limit counts a user's processes and root
#       has none; needs root);
#   (4) the cancel sequences of GitHub Actions (SIGINT, SIGTERM 7.5 s later, SIGKILL 2.5 s after that) and
#       docker stop (SIGTERM, SIGKILL 10 s later) against a tool that ignores SIGINT and SIGTERM: when
#       the token file is gone, whether the state was saved and "cancelled" logged, and when and how the
#       adapter ended.
#
# Usage: bench/capture_runs_bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR holds builds of the targets vextrel-capture and vextrel-tool (default: build).
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
# shellcheck source=bench/capture_common.sh
. "$(dirname "$0")/capture_common.sh"
capture_setup capture_runs_bench "$build"
chmod 755 "$tmp"  # the runs as a user of its own reach into it

# kestrum_state TOOL: a Kestrum workflow state with caching (so a token file), that runs TOOL.
kestrum_state() {
  cat >"$state" <<EOF
{"adapter": {"home": "$tmp/home"}, "vextrel": {"execution": {"path": "$1"}},
 "kestrum": {"serverUrl": "https://kestrum.example", "accessToken": "bench-token-123456",
             "test": {"sast": {"streamId": "stream-1", "id": "test-1"}}}}
EOF
}
now() { date +%s.%N; }

echo "(1) a real make -j8 of 400 generated C files, median of $rounds rounds"
src=$tmp/src
mkdir -p "$src"
for i in $(seq 1 400); do
  cat >"$src/f$i.c" <<EOF
#include <stdio.h>
#include <string.h>
static int table$i[64];
int f$i(const char* s) {
  int n = 0;
  for (size_t k = 0; k < strlen(s); ++k) n += table$i[(unsigned char)s[k] % 64] * (int)k;
  printf("f$i %d\n", n);
  return n;
}
EOF
done
printf 'OBJS := $(patsubst %%.c,%%.o,$(wildcard *.c))\nall: $(OBJS)\n%%.o: %%.c\n\t@echo "CC $<"; cc -O1 -c $< -o $@\n' >"$src/Makefile"
: >"$tmp/alone"; : >"$tmp/under"
for _ in $(seq "$rounds"); do
  rm -f "$src"/*.o
  start=$(now); make -s -j8 -C "$src" >/dev/null; echo "$(now) - $start" | bc -l >>"$tmp/alone"
  rm -f "$src"/*.o
  vextrel_state "$tool" "[\"make\", \"-s\", \"-j8\", \"-C\", \"$src\"]"
  start=$(now); "$prog" "$state" | cat >/dev/null; echo "$(now) - $start" | bc -l >>"$tmp/under"
  [ "$(ls "$src"/*.o | wc -l)" = 400 ] || { echo "capture_runs_bench: the build under the adapter failed" >&2; exit 1; }
done
alone=$(median <"$tmp/alone"); under=$(median <"$tmp/under")
awk -v a="$alone" -v u="$under" 'BEGIN {
  printf "  alone %.3f s, under vextrel-capture %.3f s: %+.1f%% (target within 3%%)\n", a, u, (u / a - 1) * 100 }'

echo "(2) zombies of vextrel-capture in the middle of a run whose build starts 1,000 short-lived orphans"
cat >"$tmp/orphans" <<'EOF'
#!/bin/sh
# Counts the zombies whose parent is vextrel-capture after every 100 orphans, and once all have ended.
zombies() { awk -v p="$PPID" '{ sub(/^[^)]*\) /, ""); if ($1 == "Z" && $2 == p) n++ } END { print n + 0 }' /proc/[0-9]*/stat 2>/dev/null; }
most=0; i=0
while [ $i -lt 1000 ]; do
  ( sleep 0.001 & )
  i=$((i + 1))
  if [ $((i % 100)) -eq 0 ]; then z=$(zombies); [ "$z" -gt "$most" ] && most=$z; fi
done
sleep 0.5
echo "zombies: at most $most while they started, $(zombies) once all had ended"
EOF
chmod 755 "$tmp/orphans"
vextrel_state "$tmp/orphans"
"$prog" "$state" | sed -n 's/^zombies: /  /p' | sed 's/$/ (target at most 10)/'

echo "(3) build fixtures that fail to fork under ulimit -u 200 (400 fixtures, each leaving a helper behind)"
cat >"$tmp/fixtures" <<'EOF'
#!/bin/sh
fails=0; i=0
while [ $i -lt 400 ]; do
  sh -c 'sleep 0.001 &' 2>/dev/null || fails=$((fails + 1))  # a fixture that leaves its helper running
  i=$((i + 1))
done
echo "failed: $fails"
EOF
chmod 755 "$tmp/fixtures"
if [ "$(id -u)" -ne 0 ]; then
  echo "  n/a: needs root, to run as a user of its own"
else
  # The build alone runs under a reaper as an init reaps (systemd, tini, docker --init): whatever is
  # orphaned is reaped as it ends, as on any machine whose init does its job.
  cat >"$tmp/reaper.c" <<'EOF'
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t child = fork();
  if (child == 0) { execv(argv[1], argv + 1); _exit(127); }
  int status = 0, s;
  for (pid_t p; (p = wait(&s)) > 0;) if (p == child) status = s;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
EOF
  cc -O1 -o "$tmp/reaper" "$tmp/reaper.c"
  uid=$((3000000 + $$ % 1000000))
  as_user() { setpriv --reuid=$uid --regid=$uid --clear-groups -- prlimit --nproc=200:200 -- "$@"; }
  # Until no process of the user is left (the helpers of the run before, reaped by whoever got them).
  settle() { for _ in $(seq 1000); do pgrep -u $uid >/dev/null || return 0; sleep 0.01; done; }
  vextrel_state "$tmp/fixtures"
  chown -R $uid:$uid "$tmp"
  alone=$(as_user "$tmp/reaper" "$tmp/fixtures" | sed -n 's/^failed: //p')
  settle
  under=$(as_user "$prog" "$state" | sed -n 's/^failed: //p')
  chown -R 0:0 "$tmp"
  echo "  alone $alone of 400, under vextrel-capture $under of 400 (target: the same)"
fi

echo "(4) runners' cancel sequences against a tool that ignores SIGINT and SIGTERM (real waits)"
cat >"$tmp/stubborn" <<EOF
#!/bin/sh
trap '' INT TERM
echo "\$VEXTREL_CACHE_API_TOKEN_FILE" > "$tmp/token.path"
while :; do sleep 0.05; done
EOF
chmod 755 "$tmp/stubborn"
# cancel NAME SECOND-SIGNAL-AT (or -) KILL-AT FIRST [SECOND]: runs the sequence and prints what happened.
cancel() {
  local name=$1 second_at=$2 kill_at=$3 first=$4 second=${5:-}
  rm -f "$tmp/token.path"
  kestrum_state "$tmp/stubborn"
  # A job in the background of a script starts with SIGINT ignored: a runner's step does not.
  env --default-signal=INT "$prog" -debug "$state" >"$tmp/log" 2>&1 &
  local pid=$! token="" t0 t gone_at="" how="ended by itself" second_sent=0
  while [ ! -s "$tmp/token.path" ]; do sleep 0.01; done
  token=$(cat "$tmp/token.path")
  t0=$(now)
  kill -"$first" $pid
  # Until it has ended (a zombie of this shell until the wait below).
  while [ -e /proc/$pid ] && [ "$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null)" != Z ]; do
    t=$(echo "$(now) - $t0" | bc -l)
    if [ -z "$gone_at" ] && [ ! -e "$token" ]; then gone_at=$t; fi
    if [ -n "$second" ] && [ $second_sent = 0 ] && [ "$(echo "$t >= $second_at" | bc)" = 1 ]; then
      kill -"$second" $pid 2>/dev/null || true; second_sent=1
    fi
    if [ "$(echo "$t >= $kill_at" | bc)" = 1 ]; then kill -KILL $pid 2>/dev/null || true; break; fi
    sleep 0.01
  done
  local rc=0
  wait $pid 2>/dev/null || rc=$?
  [ $rc = 137 ] && how="KILLED by the SIGKILL"
  local ended; ended=$(echo "$(now) - $t0" | bc -l)
  [ -z "$gone_at" ] && [ ! -e "$token" ] && gone_at=$ended
  local saved=no logged=no
  [ -n "$(jq -r '.kestrum.artifacts.vextrel.path // empty' "$state")" ] && saved=yes
  grep -q '^cancelled by signal: ' "$tmp/log" && logged=yes
  awk -v n="$name" -v g="${gone_at:-never}" -v e="$ended" -v h="$how" -v rc=$rc -v s=$saved -v l=$logged -v k="$kill_at" 'BEGIN {
    printf "  %s: token file gone at %s s, state saved: %s, \"cancelled\" logged: %s, %s with %d at %.2f s\n", n, (g == "never" ? g : sprintf("%.2f", g)), s, l, h, rc, e
    printf "  %s  (target: token file gone, state saved, \"cancelled\" logged, exit 1, all before the SIGKILL at %g s)\n", sprintf("%" length(n) "s", ""), k }'
}
cancel "GitHub Actions" 7.5 10 INT TERM
cancel "docker stop" - 10 TERM
