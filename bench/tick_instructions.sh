#!/usr/bin/env bash
# Instructions per tick of the library's own work (update_tandrel + get_tandrel_pos +
# send_tandrel_force on the connection without I/O) against the bare references, as callgrind
# counts them, and their ratios: the whole work of the tick (bench/bare_kinematics.h with
# bench/bare_duties.h) and the kinematics and frame packing alone. Then, run natively, the p50
# time of a tick with the caches cold, against the same references.
#
#   bench/tick_instructions.sh [build directory] [ticks]      (build/dev and 1000 by default)
#
# Needs valgrind (scripts/install-deps.sh installs it) and the bench target tick_instructions built.
set -euo pipefail

build=${1:-build/dev}
ticks=${2:-1000}
program="$build/bench/tick_instructions"
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 1; }
[ -x "$program" ] || { echo "$program is missing: build the bench target tick_instructions first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/profile" "$program" "$ticks" \
     >"$work/run.log" 2>&1; then
  cat "$work/run.log" >&2
  exit 1
fi
callgrind_annotate --inclusive=yes "$work/profile" >"$work/annotated"

# The inclusive count of one of the bench's two tick functions.
count() {
  awk -v name="tick_instructions.cpp:(anonymous namespace)::$1(" '
    index($0, name) && $1 ~ /^[0-9,]+$/ { gsub(",", "", $1); print $1; exit }' "$work/annotated"
}
library=$(count LibraryTick)
bare=$(count BareTick)
whole=$(count WholeTick)
[ -n "$library" ] && [ -n "$bare" ] && [ -n "$whole" ] || { echo "no counts for the three ticks in the profile" >&2; exit 1; }

grep -E "ticks of each" "$work/run.log" || true
awk -v l="$library" -v b="$bare" -v w="$whole" -v n="$ticks" 'BEGIN {
  printf "instructions per tick: library %.0f\n", l / n
  printf "  bare, the whole work (kinematics and every duty of the tick) %.0f: library / bare %.2f (target at most 2)\n", w / n, l / w
  printf "  bare, kinematics and frame packing only %.0f: library / bare %.2f\n", b / n, l / b }'
"$program" 0 | grep -E "^cold caches" || { echo "the native run printed no cold figures" >&2; exit 1; }
