#!/usr/bin/env bash
# The Windows downloads: from the stripped programs in BUILD/dist (made by
# scripts/test_windows.sh) it makes, in BUILD/dist,
#   cache-rebuilder-VERSION-setup.exe   the installer (NSIS, dist/windows/installer.nsi)
#   cache-rebuilder-VERSION-win64.zip   the portable form
# and then checks both under Wine in a fresh prefix of its own: a silent
# install into a chosen folder, its shortcut, uninstall entry and programs,
# the installed command line (--version, demo, the settings file it names,
# its output in a code page 936 and a UTF-8 console), the installed window
# started from the shortcut saving its settings under %APPDATA%, the
# portable programs keeping theirs beside themselves, a silent uninstall
# that leaves no file of the program, and screenshots of the installer's
# pages and the installed window. Everything it starts it stops by PID.
#
# Usage: scripts/package_windows.sh [--no-check] [BUILD_DIR]   (default build-win)
# Environment: CR_ARTIFACTS (default build/artifacts): screenshots and the
# prefix listings before and after.
set -Eeuo pipefail
# A step that ends the script under set -e says which one it was (the Wine
# calls of the set-up have their output silenced).
trap 'echo "${BASH_SOURCE[0]##*/}: line $LINENO: \"$BASH_COMMAND\" exited $?" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
check=1
if [[ "${1:-}" == "--no-check" ]]; then check=0; shift; fi
build=$(realpath -m "${1:-build-win}")
artifacts=$(realpath -m "${CR_ARTIFACTS:-build/artifacts}")
version=$(sed -n 's/^project(cache_rebuilder VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
dist="$build/dist"
setup="cache-rebuilder-$version-setup.exe"
zipname="cache-rebuilder-$version-win64.zip"
readme="使用说明.txt"
# Chinese file names reach Wine and zip as UTF-8.
export LC_ALL=C.UTF-8

for f in cache-rebuilder.exe cache-rebuilder-gui.exe README.txt; do
  [[ -f $dist/$f ]] || { echo "no $dist/$f: run scripts/test_windows.sh first" >&2; exit 1; }
done
icon="$build/generated/icon/cache-rebuilder.ico"
[[ -f $icon ]] || { echo "no $icon: the Windows build draws it" >&2; exit 1; }

# --- the files of both downloads ---
stage="$build/package"
rm -rf "$stage"
files="$stage/files"
mkdir -p "$files"
# README.txt is what the window's links open, beside the program.
cp "$dist/cache-rebuilder.exe" "$dist/cache-rebuilder-gui.exe" "$dist/README.txt" "$icon" "$files/"
# Notepad on every Windows reads UTF-8 with its byte-order mark and CRLF.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' "dist/windows/$readme"; } > "$files/$readme"
# Fixed times, so that the same programs give the same archive.
stamp="@$(git log -1 --format=%ct 2>/dev/null || echo 0)"
touch -d "$stamp" "$files"/*

# --- the installer ---
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$files" \
  -DOUTFILE="$dist/$setup" dist/windows/installer.nsi
# --- the portable archive: one folder holding both programs and the notes ---
top="cache-rebuilder-$version-win64"
mkdir -p "$stage/zip/$top"
cp -p "$files/cache-rebuilder.exe" "$files/cache-rebuilder-gui.exe" "$files/$readme" \
  "$files/README.txt" "$stage/zip/$top/"
touch -d "$stamp" "$stage/zip/$top"
rm -f "$dist/$zipname"
# Python's zipfile marks the Chinese name as UTF-8 (flag bit 11), which
# Explorer and 7-Zip read as such; Info-ZIP's zip here would leave it to be
# read in the OEM code page.
python3 - "$stage/zip" "$top" "$dist/$zipname" <<'PY'
import os, sys, zipfile
base, top, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in [top] + sorted(os.path.join(top, f) for f in os.listdir(os.path.join(base, top))):
        z.write(os.path.join(base, name), name)
PY
for f in "$setup" "$zipname"; do
  echo "dist/$f: $(stat -c %s "$dist/$f") bytes"
done
((check)) || exit 0

# --- the check under Wine ---
for tool in wine wineserver xdotool import script unzip iconv; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh --windows)" >&2; exit 1; }
done
source scripts/wine_prefix.sh
work=$(mktemp -d /tmp/cr-package.XXXXXX)
xvfb_pid="" gui_pid="" setup_pid=""
cleanup() {
  [[ -n $gui_pid ]] && kill "$gui_pid" 2>/dev/null || true
  [[ -n $setup_pid ]] && kill "$setup_pid" 2>/dev/null || true
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
problems=()
fail() { echo "FAILED: $*" >&2; problems+=("$*"); }
ok() { echo "ok: $*"; }

# Wide enough for the window at 150 %.
xvfb_start 221 290 1280x1024x24
wine_prefix_create "$work"
# Xvfb has no window manager: Wine draws the frames, title bars and icons.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
# The installer's Chinese pages ask for their font by its Chinese name.
for face in 宋体 新宋体 黑体 微软雅黑; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f \
    >/dev/null 2>&1
done
wineserver -w
c="$WINEPREFIX/drive_c"
mkdir -p "$artifacts"
rm -f "$artifacts"/installer-*.png "$artifacts"/installed-window*.png

# Every file of the prefix's drive, but the temporary folders Wine and the
# installer use for themselves.
list_prefix() {
  (cd "$c" && find . -mindepth 1 | grep -v -e '/Temp\(/\|$\)' -e '^\./windows/temp\(/\|$\)' | sort)
}
# The operator's own folder, which the chosen install folder goes into.
mkdir -p "$c/Tools"
list_prefix > "$artifacts/wine-prefix-before.txt"

# Waits for a top-level window whose name matches $1; prints its X id.
wait_window() {
  local id=""
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
shot() {  # the screen, trimmed to the windows on it
  sleep 1
  import -display "$DISPLAY" -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$artifacts/$1"
  echo "screenshot: $artifacts/$1"
}

# 1. A silent install into a chosen folder.
dest='C:\Tools\cache-rebuilder'
dest_unix="$c/Tools/cache-rebuilder"
cp "$dist/$setup" "$work/"
timeout -k 5 120 wine "$work/$setup" /S "/D=$dest" || fail "silent install exited $?"
wineserver -w
for f in cache-rebuilder.exe cache-rebuilder-gui.exe "$readme" README.txt uninstall.exe; do
  [[ -f $dest_unix/$f ]] && ok "installed $f" || fail "no $f in $dest"
done
lnk="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/静态缓存重建工具.lnk"
[[ -f $lnk ]] && ok "Start-menu shortcut 静态缓存重建工具" || fail "no Start-menu shortcut"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\cache-rebuilder'
wine reg query "$key" > "$work/uninstall.txt" 2>&1 || fail "no uninstall entry"
wine reg export "$key" "$work/uninstall.reg" /y >/dev/null 2>&1 || true
iconv -f UTF-16 -t UTF-8 "$work/uninstall.reg" > "$work/uninstall.utf8" 2>/dev/null || true
sed 's/\r$//' "$work/uninstall.txt"
for want in DisplayVersion Publisher EstimatedSize DisplayIcon UninstallString \
            QuietUninstallString InstallLocation; do
  grep -q "$want" "$work/uninstall.txt" || fail "uninstall entry lacks $want"
done
grep -q '"DisplayName"="静态缓存重建工具"' "$work/uninstall.utf8" || fail "uninstall entry's DisplayName"
grep -q "DisplayVersion.*$version" "$work/uninstall.txt" || fail "uninstall entry's version"
grep -qi 'uninstall.exe' "$work/uninstall.txt" || fail "uninstall entry's UninstallString"

# 2. The installed command line.
cli="$dest_unix/cache-rebuilder.exe"
out=$(timeout -k 5 60 wine "$cli" --version | tr -d '\r') || true
[[ $out == *"$version"* || $out == *V4.1* ]] && ok "--version: $out" || fail "--version printed '$out'"
(cd "$work" && timeout -k 5 120 wine "$cli" demo --delay 0 --quiet) && ok "installed demo" ||
  fail "installed demo exited $?"
help=$(timeout -k 5 60 wine "$cli" run --help | tr -d '\r') || true
in_use=$(sed -n 's/^Settings file in use: //p' <<<"$help")
if [[ $in_use == *'\AppData\Roaming\cache-rebuilder\shezhi.ini' ]]; then
  ok "installed run --help names $in_use"
else
  fail "installed run --help names '$in_use'"
fi
# In a console of each code page, through a terminal: the relay writes
# UTF-16, which Wine's console shows as UTF-8 on the terminal.
for cp in 936 65001; do
  timeout -k 5 120 script -qfec \
    "wine cmd /c chcp $cp '&' \"$(winepath -w "$cli")\" demo --delay 0" "$work/console$cp.txt" \
    </dev/null >/dev/null 2>&1 || true
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$work/console$cp.txt" > "$work/console$cp.plain"
  if grep -q '重建完毕。' "$work/console$cp.plain" && grep -q 'completed: 3 addresses' "$work/console$cp.plain" &&
     grep -q '\[columns\]' "$work/console$cp.plain"; then
    ok "console in code page $cp: progress line, box text and summary readable"
  else
    fail "console in code page $cp"; cat "$work/console$cp.plain" >&2
  fi
done

# 3. The installed window, started from the shortcut's target: its settings
# go to %APPDATA%, nothing beside the program.
appdata=$(wine cmd /c echo %APPDATA% | tr -d '\r')
appdata_ini="$(winepath -u "$appdata")/cache-rebuilder/shezhi.ini"
(wine start /wait "$(winepath -w "$lnk")" >/dev/null 2>&1) &
gui_pid=$!
title='V4.1'
if win=$(wait_window "$title"); then
  ok "the window opened from the shortcut"
  width96=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
  shot installed-window.png
  # Into the site field (the window's frame is drawn by Wine: a few pixels
  # of border and the title bar above the client area), a loopback address
  # where nothing listens, then the rebuild button, which saves first.
  xdotool mousemove --window "$win" 300 45 click --repeat 3 1
  xdotool key --window "$win" ctrl+a
  xdotool type --window "$win" --delay 20 'http://127.0.0.1:9/'
  xdotool mousemove --window "$win" 380 240 click 1
  for _ in $(seq 100); do [[ -f $appdata_ini ]] && break; sleep 0.2; done
  if [[ -f $appdata_ini ]] && iconv -f GBK -t UTF-8 "$appdata_ini" | grep -q '127.0.0.1:9'; then
    ok "the window saved its settings in %APPDATA%\\cache-rebuilder\\shezhi.ini"
  else
    fail "no settings in %APPDATA%\\cache-rebuilder after the window's run"
  fi
  [[ ! -e $dest_unix/shezhi.ini ]] && ok "nothing written beside the installed program" ||
    fail "the installed window wrote shezhi.ini beside itself"
  sleep 2
  shot installed-window-after-run.png
else
  fail "the window from the shortcut did not open"
fi
kill "$gui_pid" 2>/dev/null || true
wait "$gui_pid" 2>/dev/null || true
gui_pid=""
wineserver -k 2>/dev/null || true
wineserver -w

# 3b. The same window on a 150 % screen (144 DPI) is laid out at that
# density: half as large again, not the 96 DPI layout in a corner.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
(wine start /wait "$(winepath -w "$lnk")" >/dev/null 2>&1) &
gui_pid=$!
if win=$(wait_window "$title"); then
  sleep 1
  width144=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
  if [[ -n ${width96:-} && -n $width144 ]] && ((width144 * 10 >= width96 * 14)); then
    ok "at 144 DPI the window is $width144 pixels wide (at 96 DPI: $width96)"
  else
    fail "at 144 DPI the window is ${width144:-?} pixels wide (at 96 DPI: ${width96:-?})"
  fi
  shot installed-window-144dpi.png
else
  fail "the window did not open at 144 DPI"
fi
kill "$gui_pid" 2>/dev/null || true
wait "$gui_pid" 2>/dev/null || true
gui_pid=""
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w

# 4. A silent uninstall: no file of the program is left, the settings are.
timeout -k 5 120 wine "$dest_unix/uninstall.exe" /S || fail "silent uninstall exited $?"
wineserver -w  # the uninstaller finishes from a copy of itself in Temp
list_prefix > "$artifacts/wine-prefix-after.txt"
comm -13 "$artifacts/wine-prefix-before.txt" "$artifacts/wine-prefix-after.txt" \
  > "$artifacts/wine-prefix-added.txt"
echo "left in the prefix after install, use and uninstall:"
sed 's/^/  /' "$artifacts/wine-prefix-added.txt"
left=$(grep -v -e '/AppData/Roaming/cache-rebuilder\(/shezhi.ini\)\?$' \
  "$artifacts/wine-prefix-added.txt" | grep -i -e 'cache-rebuilder' -e '静态缓存' -e '^./Tools' || true)
[[ -z $left ]] && ok "the uninstaller left no file of the program" || fail "left behind: $left"
[[ -f $appdata_ini ]] && ok "the settings outlive the uninstall" || fail "the uninstall removed the settings"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry stayed" || ok "uninstall entry removed"

# 5. The portable form, unpacked elsewhere, keeps its settings beside itself.
portable="$c/portable"
mkdir -p "$portable"
unzip -q "$dist/$zipname" -d "$portable"
pcli="$portable/$top/cache-rebuilder.exe"
for f in cache-rebuilder.exe cache-rebuilder-gui.exe "$readme" README.txt; do
  [[ -f $portable/$top/$f ]] || fail "the archive lacks $f"
done
before=$(md5sum "$appdata_ini" 2>/dev/null | cut -d' ' -f1) || true
in_use=$(timeout -k 5 60 wine "$pcli" run --help | tr -d '\r' | sed -n 's/^Settings file in use: //p') || true
[[ $in_use == *'\portable\'"$top"'\shezhi.ini' ]] && ok "portable run --help names $in_use" ||
  fail "portable run --help names '$in_use'"
(cd "$work" && timeout -k 5 60 wine "$pcli" run --save --site http://127.0.0.1:9/ --quiet \
   >/dev/null 2>&1) || true
if [[ -f $portable/$top/shezhi.ini ]] && [[ $(md5sum "$appdata_ini" 2>/dev/null | cut -d' ' -f1) == "$before" ]]; then
  ok "the portable program saved beside itself, %APPDATA% untouched"
else
  fail "the portable program's settings"
fi
(cd "$work" && timeout -k 5 120 wine "$pcli" demo --delay 0 --quiet) && ok "portable demo" ||
  fail "portable demo exited $?"
wineserver -w

# 6. The installer's pages, for the eye.
(cd "$work" && wine "$work/$setup" '/D=C:\Shots\cache-rebuilder' >/dev/null 2>&1) &
setup_pid=$!
page=0
for name in welcome directory finish; do
  page=$((page + 1))
  if ! win=$(wait_window '静态缓存重建工具.*安装'); then fail "installer page $name"; break; fi
  sleep 1
  shot "installer-$page-$name.png"
  xdotool key --window "$win" Return
  # The files page passes by itself; wait for the finish page.
  [[ $name == directory ]] && sleep 4
done
kill "$setup_pid" 2>/dev/null || true
wait "$setup_pid" 2>/dev/null || true
setup_pid=""
# The finish page starts the installed window: end it, and anything else
# of the prefix, while its server still runs, so that nothing outlives
# the check.
sleep 3
wineserver -k 2>/dev/null || true
wineserver -w

if ((${#problems[@]})); then
  echo "Windows packages: ${#problems[@]} problem(s):" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "Windows packages checked under Wine"
