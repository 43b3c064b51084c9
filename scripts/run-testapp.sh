#!/usr/bin/env bash
# Starts the test application on a simulated Corvo arm (IEEE 1394, serial 12345678).
#
#   bash scripts/run-testapp.sh [--no-build] [--build-dir DIR] [--run-dir DIR] [--headless]
#
# Installs what is missing and builds (unless --no-build), then starts qtTandrelTest in a fresh
# run folder (default build/run/testapp) with the simulation file and configuration directory
# shipped in testapp/run/. Everything the program writes (configuration, parameter files,
# temperature and calibration files, reports, traces) stays in that folder.
# The run folder is the script's own: it is made fresh only when it is new, empty, or holds the
# mark this script leaves in it (.run-testapp); any other folder is refused and left as it is.
# With a display the program runs in the foreground until it is closed. Without one (or with
# --headless) it runs under Xvfb: the window is driven with input events from outside, the Corvo
# is opened, screenshot.png is saved and the window is closed as a user would close it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build=1
build_dir=$top/build/dev
run_dir=$top/build/run/testapp
headless=0
[ -n "${DISPLAY:-}" ] || headless=1
while (($#)); do
  case $1 in
    --no-build) build=0 ;;
    --build-dir | --run-dir)
      [ $# -ge 2 ] || { echo "$1 needs a folder" >&2; exit 2; }
      if [ "$1" = --build-dir ]; then build_dir=$(realpath -m "$2"); else run_dir=$(realpath -m "$2"); fi
      shift ;;
    --headless) headless=1 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# The run folder is emptied before each run, so it must hold nothing but what an earlier run
# put there: a folder of the user's (`--run-dir .` in a checkout) is never touched.
mark=.run-testapp
if [ -e "$run_dir" ] || [ -L "$run_dir" ]; then
  if [ ! -d "$run_dir" ] || [ ! -r "$run_dir" ] || [ ! -w "$run_dir" ] || [ ! -x "$run_dir" ]; then
    echo "run-testapp: $run_dir is not a folder this user may read and write; nothing was touched" >&2
    exit 1
  fi
  if [ -n "$(ls -A "$run_dir")" ] && { [ ! -f "$run_dir/$mark" ] || [ -L "$run_dir/$mark" ]; }; then
    echo "run-testapp: $run_dir holds files and was not made by this script (it has no $mark);" \
      "nothing was touched: name a new or empty folder with --run-dir" >&2
    exit 1
  fi
fi

if ((build)); then
  bash "$top/scripts/install-deps.sh"
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=$top
  cmake -S "$top" -B "$build_dir" -G Ninja -Wno-dev >/dev/null
  cmake --build "$build_dir" --target qtTandrelTest
fi

program=$build_dir/testapp/qtTandrelTest
[ -x "$program" ] || { echo "no program at $program (build it, or leave out --no-build)" >&2; exit 1; }

# A fresh run folder holding everything the program touches: what an earlier run left goes,
# the folder itself and its mark stay.
mkdir -p "$run_dir"
find "$run_dir" -mindepth 1 -maxdepth 1 ! -name "$mark" -exec rm -rf -- {} +
echo "made by scripts/run-testapp.sh, which empties this folder before each run" >"$run_dir/$mark"
mkdir -p "$run_dir/config" "$run_dir/data" "$run_dir/home"
cp "$top/testapp/run/corvo-1394.sim" "$run_dir/devices.sim"
cp "$top/testapp/run/config/Corvo.config" "$run_dir/config/"
# The window loads its tab icons from ./Resources.
cp -r "$(dirname "$program")/Resources" "$run_dir/"
export TANDREL_SIMULATION=$run_dir/devices.sim
export TANDREL_CONFIG_DIRECTORY=$run_dir/config
export XDG_DATA_HOME=$run_dir/data
export HOME=$run_dir/home
export XDG_CONFIG_HOME=$run_dir/home/.config XDG_CACHE_HOME=$run_dir/home/.cache
export QT_QPA_PLATFORM=xcb
unset KVX_MANUFACTURING

if ((!headless)); then
  cd "$run_dir"
  exec "$program"
fi

# Headless: a virtual X server of our own, found by the display number it picks, with a cookie
# of its own, kept up when its last client leaves.
xvfb_pid=
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
XAUTHORITY=$run_dir/Xauthority
export XAUTHORITY
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file whatever display it names; the clients find theirs
# by the display number, added once the server has told it.
: >"$XAUTHORITY"
xauth -q add :0 MIT-MAGIC-COOKIE-1 "$cookie"
Xvfb -displayfd 5 -auth "$XAUTHORITY" -noreset -screen 0 1280x1024x24 -nolisten tcp \
  5>"$run_dir/xvfb.display" 2>"$run_dir/xvfb.log" &
xvfb_pid=$!
xvfb_failed() {
  echo "Xvfb $*:" >&2
  cat "$run_dir/xvfb.log" >&2
  exit 1
}
# Bounds against a hang only: a loaded machine may take seconds.
for _ in $(seq 600); do
  [ -s "$run_dir/xvfb.display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || xvfb_failed "ended"
  sleep 0.1
done
[ -s "$run_dir/xvfb.display" ] || xvfb_failed "did not start"
DISPLAY=:$(tr -d '\n' <"$run_dir/xvfb.display")
export DISPLAY
xauth -q add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
# Up once it answers with that cookie.
for _ in $(seq 600); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || xvfb_failed "on $DISPLAY ended"
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || xvfb_failed "on $DISPLAY took no connection"

(cd "$run_dir" && exec "$program") >"$run_dir/qtTandrelTest.log" 2>&1 &
app_pid=$!

fail() {
  echo "run-testapp: $*" >&2
  cat "$run_dir/qtTandrelTest.log" >&2 || true
  exit 1
}

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Veltrane Tandrel Test$' | head -n 1) ||
  fail "the window did not appear"
# Next (the arrow right of the error box) moves from the Mode page to Select, which opens the
# chosen device, the Corvo.
# A click that came before the window took input is lost: after 10 s without the device, click
# once more (the Mode page is still current then).
sleep 1
params="$run_dir/Configuration Files"
for _ in 1 2 3; do
  xdotool mousemove --window "$window" 753 554 click 1
  for _ in $(seq 100); do
    [ -f "$params/TablaConfig.dat" ] && [ -f "$params/BrumelConfig.dat" ] && break 2
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
done
[ -f "$params/BrumelConfig.dat" ] || fail "the Corvo was not opened (no parameter files)"
sleep 1   # the clock and the arm view settle
import -window "$window" "$run_dir/screenshot.png" || fail "no screenshot"

# Closed as with the title bar's close button: the window manager's close request.
python3 - "$window" <<'PY' || fail "could not ask the window to close"
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XSendEvent(d, window, 0, 0, ctypes.byref(event))
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFlush(d)
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XCloseDisplay(d)
PY

status=
for _ in $(seq 200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not close"
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "run-testapp: the Corvo was opened; screenshot in $run_dir/screenshot.png"
