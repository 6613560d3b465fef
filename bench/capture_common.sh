# Sourced by the vextrel-capture benchmarks: capture_setup NAME BUILD_DIR checks that BUILD_DIR holds the
# targets vextrel-capture and vextrel-tool and sets prog and tool (absolute paths), tmp (a new directory,
# removed when the script exits) and state (a state file in it); vextrel_state writes that state file;
# median prints the median of the numbers it reads, one a line.
capture_setup() {
  local name=$1 build=$2
  prog=$build/adapters/vextrel-capture/vextrel-capture
  tool=$build/examples/vextrel-tool
  if [ ! -x "$prog" ] || [ ! -x "$tool" ]; then
    echo "$name: build the targets vextrel-capture and vextrel-tool in $build first" >&2
    exit 1
  fi
  prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
  tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  state=$tmp/state.json
}

# vextrel_state TOOL [BUILD-COMMAND-JSON]: a Vextrel workflow state that runs TOOL (each run rewrites the
# state).
vextrel_state() {
  local build_command=""
  [ -n "${2:-}" ] && build_command=" \"build\": {\"command\": $2},"
  cat >"$state" <<EOF
{"adapter": {"home": "$tmp/home"},
 "vextrel": {"execution": {"path": "$1"},$build_command
             "connect": {"url": "https://connect.example", "user": {"name": "bench", "password": "bench-password"},
                         "stream": {"name": "main"}}}}
EOF
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
