#!/usr/bin/env bash
# The whole test run: installs what is missing, builds, and runs every test.
#   0. the format check of every tracked source (counted as one test);
#   1. the full tree (GUI programs included), every CTest label, the gui tests on a virtual X server;
#   2. the non-GUI tree under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the threaded tests (servo loop, transports, locks) under ThreadSanitizer;
#   4. the libFuzzer targets (clang), a short run each.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

# Wall time of each step, printed at the end: label, seconds.
timings=()
timed() { local label=$1 start=$SECONDS rc; shift; "$@"; rc=$?; timings+=("$(printf '%-28s %6d s' "$label" $((SECONDS - start)))"); return $rc; }

timed "packages" bash scripts/install-deps.sh || { echo "package installation failed"; exit 1; }

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$top
jobs=$(nproc)
passed=0
failed=0
status=0

# configure DIR ARGS... ; build DIR [TARGETS...] ; test DIR CTEST-ARGS...
# The trees' code has line tables only for debugging (file and line in every backtrace and
# sanitizer report, inlined calls included): full debug information of the Qt code alone costs a
# good part of the build.
lines_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
configure() { local dir=$1; shift; cmake -S . -B "$dir" -G Ninja -Wno-dev "${lines_only[@]}" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }; }
build() { local dir=$1; shift; timed "build $dir" cmake --build "$dir" -j "$jobs" "$@"; }
run_tests() {
  local dir=$1; shift
  local log="$dir.ctest.log"
  local start=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  timings+=("$(printf '%-28s %6d s' "tests $dir" $((SECONDS - start)))")
  local line
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local total fail
    fail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  fi
  [ "$rc" -eq 0 ] || status=1
}
stage() { echo; echo "=== $* ==="; }

# A virtual X server with GLX (Mesa's software renderer) for the window programs' tests: a display
# number of its own (Xvfb picks a free one), its own cookie, no TCP, stopped when the script ends.
xvfb_pid=
xvfb_dir=
stop_x_server() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_dir" ] && rm -rf "$xvfb_dir"
  xvfb_pid=
  xvfb_dir=
  return 0
}
trap stop_x_server EXIT
trap 'exit 130' INT TERM
start_x_server() {
  xvfb_dir=$(mktemp -d /tmp/tandrel-xvfb.XXXXXX)
  local auth=$xvfb_dir/Xauthority cookie number
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every cookie of its file whatever display it names; clients look theirs up
  # by display number, added once Xvfb has told it.
  : >"$auth"
  xauth -q -f "$auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || return 1
  mkfifo "$xvfb_dir/displayfd"
  Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -noreset +extension GLX -screen 0 1280x1024x24 \
    3>"$xvfb_dir/displayfd" >"$xvfb_dir/log" 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 30 number <"$xvfb_dir/displayfd" || [ -z "$number" ]; then
    echo "Xvfb did not start:"; cat "$xvfb_dir/log"; stop_x_server; return 1
  fi
  xauth -q -f "$auth" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie" || { stop_x_server; return 1; }
  export DISPLAY=":$number" XAUTHORITY=$auth QT_QPA_PLATFORM=xcb
  echo "X server for the GUI tests: DISPLAY=$DISPLAY (Xvfb, GLX)"
}

stage "format check"
if timed "format check" bash scripts/check-format.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
fi

mkdir -p build
stage "full build"
if configure build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo && build build/main; then
  # The window programs' tests need a display: run the whole set under a virtual X server.
  # Without one the gui tests fail, each saying that no display is there.
  start_x_server || { echo "no X server: the GUI tests will fail"; unset DISPLAY XAUTHORITY; }
  run_tests build/main -LE fuzz
  stop_x_server
  unset DISPLAY XAUTHORITY QT_QPA_PLATFORM
else
  echo "full build failed"; status=1; failed=$((failed + 1))
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
if configure build/asan -DCMAKE_BUILD_TYPE=Debug -DTANDREL_GUI=OFF "-DTANDREL_SANITIZE=address,undefined" -DTANDREL_TEST_LABELS=unit && build build/asan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests build/asan -L unit
else
  echo "sanitizer build failed"; status=1; failed=$((failed + 1))
fi

stage "ThreadSanitizer build of the threaded tests"
tsan_tests='servo_loop|^(sync|thread|named_mutex)_test$|^udp_|^ieee1394_|^epp_|^eppcard_|^bus1394_test$'
if configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_GUI=OFF -DTANDREL_SANITIZE=thread \
     "-DTANDREL_TEST_FILTER=$tsan_tests" "-DTANDREL_TEST_LABELS=unit;e2e" && build build/tsan; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build/tsan -LE 'fuzz|netns'
else
  echo "thread sanitizer build failed"; status=1; failed=$((failed + 1))
fi

stage "fuzz targets"
if configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_GUI=OFF -DTANDREL_FUZZ=ON \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DTANDREL_SANITIZE=address,undefined" && build build/fuzz; then
  run_tests build/fuzz -L fuzz
else
  echo "fuzz build failed"; status=1; failed=$((failed + 1))
fi

echo
echo "wall time of each step (${jobs} jobs):"
printf '  %s\n' "${timings[@]}"
printf '  %-28s %6d s\n' "whole run" "$SECONDS"
echo
echo "tests: $passed passed, $failed failed"
exit $status
