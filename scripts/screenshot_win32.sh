#!/usr/bin/env bash
# Takes screenshots of the Win32 window under Wine: starts Xvfb on a free
# display, runs cache-rebuilder-gui.exe in a fresh prefix and grabs the
# screen into a PNG; then runs the window tests of a run against a loopback
# site with failing addresses, which save the window during the run, after
# it, and the failure list, and of a run stopped with the status bar's stop
# control. Stops everything it started, by PID.
#
# Usage: scripts/screenshot_win32.sh [BUILD_DIR]   (default build-win)
# Writes BUILD_DIR/screenshots/win32-window.png, win32-during-run.png,
# win32-after-run.png, win32-failure-list.png, win32-stop-control.png and
# win32-after-stop.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-win}")
exe="$build/cache-rebuilder-gui.exe"
[[ -f $exe ]] || { echo "no $exe: run scripts/test_windows.sh first" >&2; exit 1; }
source scripts/wine_prefix.sh

work=$(mktemp -d /tmp/cr-shot.XXXXXX)
xvfb_pid="" gui_pid="" tests_pid=""
cleanup() {
  [[ -n $gui_pid ]] && kill "$gui_pid" 2>/dev/null || true
  [[ -n $tests_pid ]] && kill "$tests_pid" 2>/dev/null || true
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private Xvfb on a display number nobody uses.
xvfb_start 90 150 1024x600x24

wine_prefix_create "$work"
# Xvfb has no window manager: let Wine draw the title bar and frame itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wineserver -w
# The program reads and writes shezhi.ini beside itself: run a copy.
cp "$exe" "$work/"
cat > "$work/shezhi.ini.utf8" <<'INI'
[您的网址]
您的网址=https://www.example.com/
[延时时间]
延时时间=200
[分页数量]
分页数量=5
[接口地址]
接口地址=https://www.example.com/aepiwewoewowe.php
INI
iconv -f UTF-8 -t GBK "$work/shezhi.ini.utf8" | sed 's/$/\r/' > "$work/shezhi.ini"
(cd "$work" && exec wine ./cache-rebuilder-gui.exe) >/dev/null 2>&1 &
gui_pid=$!
# Wait for the window to be mapped, then a little for it to paint.
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q 'V4.1'; then break; fi
  sleep 0.2
done
sleep 2
shots="$build/screenshots"
mkdir -p "$shots"
out="$shots/win32-window.png"
import -display "$DISPLAY" -window root "$out"
echo "$out"
kill "$gui_pid" 2>/dev/null || true
wait "$gui_pid" 2>/dev/null || true
gui_pid=""
wineserver -w

# The run with failures, from the window test: at each moment worth a
# picture it leaves NAME.request in CR_SCREENSHOT_DIR and waits; the screen
# is taken here (trimmed to the windows on it) and the request removed.
tests="$build/gui_tests.exe"
if [[ -f $tests ]]; then
  requests="$work/requests"
  mkdir -p "$requests"
  (cd "$build" && CR_SCREENSHOT_DIR="$(winepath -w "$requests")" timeout -k 10 300 \
     wine "$tests" --gtest_filter='Win32RunTest.StatusBarFollowsTheRunAndListsItsFailures:Win32RunTest.StopControlEndsTheRunAndTheContinuousMode') \
    >"$work/gui_tests.log" 2>&1 &
  tests_pid=$!
  while kill -0 "$tests_pid" 2>/dev/null; do
    for request in "$requests"/*.request; do
      [[ -f $request ]] || continue
      sleep 0.5  # the last strokes reach the screen
      png="$shots/$(basename "${request%.request}").png"
      import -display "$DISPLAY" -window root "$work/screen.png"
      convert "$work/screen.png" -trim +repage "$png"
      echo "$png"
      rm -f "$request"
    done
    sleep 0.1
  done
  wait "$tests_pid" || { cat "$work/gui_tests.log" >&2; exit 1; }
else
  echo "no $tests: only the idle window was taken" >&2
fi
