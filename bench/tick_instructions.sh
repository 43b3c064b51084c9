#!/usr/bin/env bash
# Instructions per tick of the library's own work (update_tandrel + get_tandrel_pos +
# send_tandrel_force, the steady tick of a servo loop whose commands reach the device, less the
# transport's I/O) against the bare references, as callgrind counts them, and their ratios: the
# whole work of the tick (bench/bare_kinematics.h with bench/bare_duties.h) and the kinematics and
# frame packing alone. Beside them, for information, the transport's part of the steady tick and
# the tick of a transfer gap. Then, run natively, the p50 time of a tick with the caches cold,
# against the same references.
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
# Fair scheduling: the measuring servo tick runs back to back, and without it valgrind lets the
# 1394 device and listener threads starve, so the frames the tick takes would be stale.
if ! valgrind --tool=callgrind --fair-sched=yes --collect-atstart=no --callgrind-out-file="$work/profile" "$program" "$ticks" \
     >"$work/run.log" 2>&1; then
  cat "$work/run.log" >&2
  exit 1
fi
callgrind_annotate --inclusive=yes "$work/profile" >"$work/annotated"

# The inclusive count of a function whose name starts with $1.
count() {
  awk -v name="$1(" 'index($0, name) && $1 ~ /^[0-9,]+$/ { gsub(",", "", $1); print $1; exit }' "$work/annotated"
}
bench="tick_instructions.cpp:(anonymous namespace)::"
steady=$(count "${bench}LibraryTick")
gap=$(count "${bench}GapTick")
bare=$(count "${bench}BareTick")
whole=$(count "${bench}WholeTick")
# The transport: the frame taken from the listener and parsed, the command frame numbered and sent.
read=$(count "C1394Connection::ReadOneArm")
send=$(count "C1394Connection::SendFrames")
for figure in "$steady" "$gap" "$bare" "$whole" "$read" "$send"; do
  [ -n "$figure" ] || { echo "no counts for the ticks and the transport in the profile" >&2; exit 1; }
done

grep -E "ticks of each" "$work/run.log" || true
awk -v s="$steady" -v r="$read" -v t="$send" -v g="$gap" -v b="$bare" -v w="$whole" -v n="$ticks" 'BEGIN {
  l = s - r - t
  printf "instructions per tick: library %.0f (the steady tick, its transport left out)\n", l / n
  printf "  bare, the whole work (kinematics and every duty of the tick) %.0f: library / bare %.2f (target at most 2)\n", w / n, l / w
  printf "  bare, kinematics and frame packing only %.0f: library / bare %.2f\n", b / n, l / b
  printf "  for information: the transport in the steady tick %.0f (frame read %.0f, command sent %.0f); a transfer-gap tick %.0f (%.2f)\n", (r + t) / n, r / n, t / n, g / n, g / w }'
"$program" 0 | grep -E "^cold caches" || { echo "the native run printed no cold figures" >&2; exit 1; }
