#!/usr/bin/env bash
# Builds the Debian packages, checks them (lintian, desktop-file-validate,
# systemd-analyze verify, man), installs them with dpkg on this machine,
# runs the installed programs (the command line, and the window under
# Xvfb with a screenshot), removes them with dpkg --purge and checks that
# no file is left behind.
#
# Usage: scripts/test_packages.sh [BUILD_DIR]   (default build-deb)
# Needs root (dpkg -i). Writes the transcript to build/artifacts/package-test.log
# and the screenshot to build/artifacts/gui-installed.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-deb}")
artifacts=$root/build/artifacts
mkdir -p "$artifacts"
# The transcript: the script runs again with its output through tee.
if [[ -z ${CR_PACKAGE_TEST_LOGGING:-} ]]; then
  CR_PACKAGE_TEST_LOGGING=1 "$root/scripts/test_packages.sh" "$build" 2>&1 |
    tee "$artifacts/package-test.log"
  exit "${PIPESTATUS[0]}"
fi

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "test_packages.sh: dpkg -i needs root or sudo" >&2; exit 1; }
  exec sudo CR_PACKAGE_TEST_LOGGING=1 "$root/scripts/test_packages.sh" "$build"
fi
# One package test at a time on this machine: they install the same packages.
exec 9>/var/lock/cache-rebuilder-package-test.lock
flock -w 1800 9 || { echo "test_packages.sh: another package test holds the lock" >&2; exit 1; }

work=$(mktemp -d /tmp/cr-packages.XXXXXX)
xvfb_pid="" gui_pid=""
cleanup() {
  local pid
  for pid in $gui_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Never leave the packages installed, whatever failed.
  if dpkg-query -W cache-rebuilder cache-rebuilder-gui >/dev/null 2>&1; then
    dpkg --purge cache-rebuilder-gui cache-rebuilder >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n=== %s\n' "$*"; }
fail() { echo "FAILED: $*"; exit 1; }
show() { printf '$ %s\n' "$*"; "$@"; }

# dpkg waits for nobody: retry while another dpkg (apt in a parallel build)
# holds its lock, for at most five minutes.
dpkg_retry() {
  local i out=$work/dpkg.txt
  for i in $(seq 60); do
    if "$@" > "$out" 2>&1; then cat "$out"; return 0; fi
    cat "$out"
    grep -q 'lock' "$out" || return 1
    echo "dpkg is busy; trying again in 5 s"
    sleep 5
  done
  return 1
}

step "build the packages ($build, prefix /usr, the distribution's build flags)"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
         -DCR_BUILD_TESTS=OFF -DCR_BUILD_BENCH=OFF -DCR_WERROR=ON \
         -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
         -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
         -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" &&
       cmake --build "$build" -j"$(nproc)"; } > "$work/build.txt" 2>&1; then
  tail -40 "$work/build.txt"
  fail "the package build failed"
fi
echo "built with: $(flags CXXFLAGS) $(flags LDFLAGS)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) | grep -E '^CPack: - package' || fail "cpack made no package"
cli_deb=$build/cache-rebuilder_4.1.0-1_amd64.deb
gui_deb=$build/cache-rebuilder-gui_4.1.0-1_amd64.deb
[[ -f $cli_deb && -f $gui_deb ]] || fail "expected $cli_deb and $gui_deb"
for deb in "$cli_deb" "$gui_deb"; do
  echo "--- $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends Recommends
  dpkg-deb -c "$deb" | awk '{print "  " $1, $6}'
done
if dpkg-deb -f "$cli_deb" Depends | grep -qi qt; then
  fail "the command-line package depends on Qt"
fi

step "lintian"
lintian_out=$(lintian --display-info --pedantic "$cli_deb" "$gui_deb" 2>&1 |
  grep -v '^running with root privileges' || true)
echo "${lintian_out:-(no tags)}"
grep -q '^E:' <<<"$lintian_out" && fail "lintian reports errors"

step "desktop-file-validate"
show desktop-file-validate dist/cache-rebuilder-gui.desktop && echo "(valid)"

# Everything that may hold a package's files or what its programs leave.
snapshot() {
  find /usr /etc /opt /var -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
       -o -path /var/tmp -o -path /var/lib/php -o -path /var/lib/systemd \) -prune -o -print |
    LC_ALL=C sort
}

step "install"
if dpkg-query -W cache-rebuilder cache-rebuilder-gui >/dev/null 2>&1; then
  echo "removing packages left from an earlier run"
  dpkg --purge cache-rebuilder-gui cache-rebuilder >/dev/null
fi
snapshot > "$work/before.txt"
show dpkg_retry dpkg -i "$cli_deb" "$gui_deb"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' cache-rebuilder cache-rebuilder-gui

step "the installed command line"
home=$work/home
mkdir -p "$home"
# The operator's environment, with a home of our own.
as_operator() { env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@"; }
show as_operator cache-rebuilder --version
[[ $(as_operator cache-rebuilder --version) == "cache-rebuilder 4.1.0" ]] || fail "--version"
help=$(as_operator cache-rebuilder run --help)
grep -F "Settings file in use: $home/.config/cache-rebuilder/shezhi.ini" <<<"$help" ||
  fail "the installed program does not name ~/.config/cache-rebuilder/shezhi.ini"
xdg_help=$(as_operator XDG_CONFIG_HOME="$work/xdg" cache-rebuilder run --help)
grep -F "Settings file in use: $work/xdg/cache-rebuilder/shezhi.ini" <<<"$xdg_help" ||
  fail "XDG_CONFIG_HOME is not followed"
build_help=$("$build/cache-rebuilder" run --help)
grep -F "Settings file in use: $build/shezhi.ini" <<<"$build_help" ||
  fail "the program in its build tree does not keep the file beside itself"

show as_operator cache-rebuilder demo -q > "$work/demo.txt" || fail "demo"
cat "$work/demo.txt"
grep -q '^重建完毕。$' "$work/demo.txt" || fail "demo did not reach its end"

# --save writes the same bytes as the build-tree program does into the
# directory made for the operator only. Port 1 on loopback refuses at once.
fields=(--site http://127.0.0.1:1/ --interface http://127.0.0.1:1/del.php --delay 350 --pages 3)
status=0
as_operator cache-rebuilder run -q "${fields[@]}" --save || status=$?
[[ $status -eq 1 ]] || fail "run against a closed port: status $status, expected 1"
saved=$home/.config/cache-rebuilder/shezhi.ini
[[ -f $saved ]] || fail "no $saved"
show stat -c '%A %n' "$home/.config" "$home/.config/cache-rebuilder" "$saved"
[[ $(stat -c %a "$home/.config/cache-rebuilder") == 700 ]] || fail "directory mode is not 0700"
"$build/cache-rebuilder" run -q "${fields[@]}" --settings "$work/reference.ini" --save || true
cmp "$saved" "$work/reference.ini" || fail "the installed program wrote other bytes"
echo "saved file equals the build tree's, $(stat -c %s "$saved") bytes"

step "man pages and bash completion"
for page in cache-rebuilder cache-rebuilder-gui; do
  warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "man $page: $warnings"
  MANWIDTH=80 man "$page" 2>/dev/null | head -4
done
# Options the table has and the page does not yet describe: named, not fatal.
manual=$(MANWIDTH=200 man cache-rebuilder 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
for command in run watch fetch demo; do
  for option in $(as_operator cache-rebuilder "$command" --help | grep -o -e '^  -[a-z], --[a-z-]*' \
                  -e '^      --[a-z-]*' | grep -o -e '--[a-z-]*'); do
    grep -q -e "$option" <<<"$manual" || echo "note: man cache-rebuilder does not describe $option"
  done
done | sort -u
completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
  source /usr/share/bash-completion/completions/cache-rebuilder
  COMP_WORDS=(cache-rebuilder run --s); COMP_CWORD=2; COMP_LINE="cache-rebuilder run --s"
  COMP_POINT=${#COMP_LINE}; _cache_rebuilder; echo "${COMPREPLY[*]}"')
echo "cache-rebuilder run --s<TAB>: $completion"
for want in --settings --save --site; do
  grep -qw -- "$want" <<<"$completion" || fail "completion misses $want"
done

step "systemd-analyze verify"
units=(cache-rebuilder@.service cache-rebuilder@.timer cache-rebuilder-watch@.service
       cache-rebuilder-serve.service)
unit_paths=()
for u in "${units[@]}"; do unit_paths+=("/usr/lib/systemd/system/$u"); done
show systemd-analyze verify "${unit_paths[@]}" && echo "(no findings)"
show systemd-analyze security --offline=yes "/usr/lib/systemd/system/cache-rebuilder@.service" \
  2>/dev/null | tail -1 || true

step "the units' command lines, run as systemd would start them"
# ExecStart with the specifiers filled in: the site "www", state and logs
# directories of our own, its settings file saved above.
mkdir -p "$work/state/cache-rebuilder/www" "$work/logs/cache-rebuilder"
cp "$saved" "$work/www.ini"
exec_line() {
  sed -n 's/^ExecStart=//p' "/usr/lib/systemd/system/$1" |
    sed -e "s|/etc/cache-rebuilder/%i.ini|$work/www.ini|" -e 's|%i|www|g' \
        -e "s|%S|$work/state|g" -e "s|%L|$work/logs|g"
}
read -r -a run_line <<<"$(exec_line cache-rebuilder@.service)"
read -r -a watch_line <<<"$(exec_line cache-rebuilder-watch@.service)"
echo "\$ ${run_line[*]}"
status=0
as_operator "${run_line[@]}" || status=$?
[[ $status -eq 1 ]] || fail "the run unit's command: status $status, expected 1 (closed port)"
[[ -s $work/state/cache-rebuilder/www/report.json ]] || fail "the run unit's command wrote no report"
[[ -f $work/logs/cache-rebuilder/www.log ]] || fail "the run unit's command wrote no log"
echo "report: $(head -c 120 "$work/state/cache-rebuilder/www/report.json")..."
# The watch command runs until stopped: its options are checked by --help
# after them, which ends the parse once all before it were accepted.
as_operator "${watch_line[@]}" --help >/dev/null || fail "the watch unit's command line is refused"
echo "watch unit's options accepted"
read -r -a serve_line <<<"$(exec_line cache-rebuilder-serve.service)"
as_operator "${serve_line[@]}" --help >/dev/null || fail "the serve unit's command line is refused"
echo "serve unit's options accepted"
getent passwd cache-rebuilder >/dev/null || fail "no system user cache-rebuilder for the serve unit"
example=/usr/share/doc/cache-rebuilder/examples
show as_operator cache-rebuilder check --sites "$example" || fail "the example site file does not pass check"

step "the installed window under Xvfb"
source scripts/wine_prefix.sh
xvfb_start 160 220 1024x600x24
as_operator DISPLAY="$DISPLAY" cache-rebuilder-gui >"$work/gui.txt" 2>&1 9>&- &
gui_pid=$!
kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start on $DISPLAY"
title='"静态缓存重建工具 V4.1'
# A first start in a fresh home builds the font cache: slow on a busy machine.
for _ in $(seq 600); do
  xwininfo -root -tree 2>/dev/null | grep -q "$title" && break
  kill -0 "$gui_pid" 2>/dev/null || { cat "$work/gui.txt"; fail "the window ended early"; }
  sleep 0.2
done
xwininfo -root -tree | grep "$title" || { cat "$work/gui.txt"; fail "no window appeared in 2 minutes"; }
sleep 2
import -display "$DISPLAY" -window root "$artifacts/gui-installed.png"
echo "screenshot: $artifacts/gui-installed.png"
kill "$gui_pid"
wait "$gui_pid" 2>/dev/null || true
gui_pid=""
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

step "what the units leave, removed on purge"
# What running the units makes (a dynamic user's state and logs): purge
# takes it away with the packages.
mkdir -p /var/lib/private/cache-rebuilder/www /var/log/cache-rebuilder
ln -sfn private/cache-rebuilder /var/lib/cache-rebuilder
echo '{}' > /var/lib/private/cache-rebuilder/www/report.json
echo 'line' > /var/log/cache-rebuilder/www.log
if command -v logrotate >/dev/null; then
  show logrotate --debug /etc/logrotate.d/cache-rebuilder 2>&1 | tail -3
fi

step "remove"
show dpkg_retry dpkg --purge cache-rebuilder-gui cache-rebuilder
if dpkg-query -W -f='${Status}\n' cache-rebuilder cache-rebuilder-gui 2>/dev/null |
   grep -q installed; then
  fail "a package is still installed"
fi
for made in /var/lib/cache-rebuilder /var/lib/private/cache-rebuilder /var/log/cache-rebuilder; do
  [[ ! -e $made && ! -L $made ]] || fail "purge left $made"
done
snapshot > "$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" > "$work/left.txt"; then
  cat "$work/left.txt"
  fail "files differ after removal"
fi
echo "no file left behind ($(wc -l < "$work/before.txt") paths compared)"
echo
echo "package test passed"
