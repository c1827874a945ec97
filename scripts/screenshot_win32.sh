#!/usr/bin/env bash
# Takes a screenshot of the Win32 window under Wine: starts Xvfb on a free
# display, runs cache-rebuilder-gui.exe in a fresh prefix, grabs the screen
# into a PNG and stops everything it started, by PID.
#
# Usage: scripts/screenshot_win32.sh [BUILD_DIR]   (default build-win)
# Writes BUILD_DIR/screenshots/win32-window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-win}")
exe="$build/cache-rebuilder-gui.exe"
[[ -f $exe ]] || { echo "no $exe: run scripts/test_windows.sh first" >&2; exit 1; }
source scripts/wine_prefix.sh

work=$(mktemp -d /tmp/cr-shot.XXXXXX)
xvfb_pid="" gui_pid=""
cleanup() {
  [[ -n $gui_pid ]] && kill "$gui_pid" 2>/dev/null || true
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
  if xwininfo -root -tree 2>/dev/null | grep -q '768x'; then break; fi
  sleep 0.2
done
sleep 2
mkdir -p "$build/screenshots"
out="$build/screenshots/win32-window.png"
import -display "$DISPLAY" -window root "$out"
echo "$out"
