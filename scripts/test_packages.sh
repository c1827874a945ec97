#!/usr/bin/env bash
# Builds the Debian packages, checks them (lintian, desktop-file-validate,
# systemd-analyze verify, man), installs them with dpkg into a throwaway
# root, runs the installed programs there (the command line, and the window
# under Xvfb with a screenshot), removes them with dpkg --purge and checks
# that no file is left behind.
#
# The machine's own system is never changed: the install runs in a mount
# namespace of its own (unshare --mount) in which /usr, /etc, /var and /opt
# are overlays whose writes go to a tmpfs that vanishes with the namespace.
# Packages already installed on the machine, their settings, reports and
# logs stay as they are; the script records them before and after
# (dpkg-query, dpkg's database entries, every cache-rebuilder file under
# /etc, /usr, /opt, /var/lib and /var/log) and fails when they differ.
# Where no such namespace can be had, the install step is skipped with a
# line that says why, and the packages' programs are run from a directory
# they are unpacked into instead.
#
# Usage: scripts/test_packages.sh [BUILD_DIR]   (default build-deb)
# Needs root (dpkg, mounts). Writes the transcript to
# build/artifacts/package-test.log and the screenshot to
# build/artifacts/gui-installed.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The throwaway root's side: entered by the script itself, below.
if [[ ${1:-} == --inside ]]; then
  build=$2 work=$3
  inside=1
else
  inside=""
  build=$(realpath -m "${1:-build-deb}")
fi
artifacts=$root/build/artifacts
mkdir -p "$artifacts"

step() { printf '\n=== %s\n' "$*"; }
fail() { echo "FAILED: $*"; exit 1; }
show() { printf '$ %s\n' "$*"; "$@"; }

if [[ -z $inside ]]; then
# The transcript: the script runs again with its output through tee.
if [[ -z ${CR_PACKAGE_TEST_LOGGING:-} ]]; then
  CR_PACKAGE_TEST_LOGGING=1 "$root/scripts/test_packages.sh" "$build" 2>&1 |
    tee "$artifacts/package-test.log"
  exit "${PIPESTATUS[0]}"
fi

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "test_packages.sh: dpkg and the mounts need root or sudo" >&2; exit 1; }
  exec sudo CR_PACKAGE_TEST_LOGGING=1 "$root/scripts/test_packages.sh" "$build"
fi
# One package test at a time on this machine: they share the build tree.
exec 9>/var/lock/cache-rebuilder-package-test.lock
flock -w 1800 9 || { echo "test_packages.sh: another package test holds the lock" >&2; exit 1; }

work=$(mktemp -d /tmp/cr-packages.XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

step "build the packages ($build, prefix /usr, the distribution's build flags)"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
         -DCR_BUILD_TESTS=OFF -DCR_BUILD_BENCH=OFF -DCR_WERROR=ON \
         -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
         -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
         -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" &&
       cmake --build "$build" -j"${CR_BUILD_JOBS:-$(nproc)}"; } > "$work/build.txt" 2>&1; then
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
grep -q 'spelling-error' <<<"$lintian_out" && fail "lintian reports a spelling error"

step "desktop-file-validate"
show desktop-file-validate dist/cache-rebuilder-gui.desktop && echo "(valid)"


# What the machine holds of cache-rebuilder: its packages, their entries in
# dpkg's database, and every file and directory named after it under the
# system's directories, and the homes' settings directories, with contents.
host_state() {
  echo "## packages"
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' 'cache-rebuilder*' 2>/dev/null | LC_ALL=C sort || true
  echo "## dpkg status entries"
  awk -v RS= '/^Package: cache-rebuilder/' /var/lib/dpkg/status
  echo "## dpkg --verify"
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'cache-rebuilder*' 2>/dev/null |
              awk '$1 ~ /^.i/ {print $2}' || true)
  [[ -z $installed ]] || dpkg --verify $installed || true
  echo "## dpkg.log lines naming it: $(grep -c cache-rebuilder /var/log/dpkg.log 2>/dev/null || true)"
  echo "## files"
  local top
  {
    for top in /etc /usr /opt /var/lib /var/log; do
      if [[ -d $top ]]; then find "$top" -xdev -name '*cache-rebuilder*' -prune -print 2>/dev/null || true; fi
    done
    for top in /root /home/*; do
      if [[ -e $top/.config/cache-rebuilder ]]; then echo "$top/.config/cache-rebuilder"; fi
    done
  } | LC_ALL=C sort | while read -r made; do
    find "$made" -xdev -printf '%y %m %u:%g %s %TY-%Tm-%Td %TT %p -> %l\n' 2>/dev/null | LC_ALL=C sort
    find "$made" -xdev -type f -exec sha256sum {} + 2>/dev/null | LC_ALL=C sort -k2
  done
  return 0
}

# A mount namespace of our own in which /usr, /etc, /var and /opt are
# overlays over the machine's, writing to a tmpfs: the throwaway root.
# Tried once on /opt; on failure prints why and returns non-zero.
throwaway_root_check() {
  command -v unshare >/dev/null || { echo "unshare is not installed"; return 1; }
  local out
  out=$(unshare --mount --propagation private --fork bash -c '
    set -e
    mount -t tmpfs cr-probe "$1"
    mkdir "$1/u" "$1/w"
    mount -t overlay overlay -o "lowerdir=/opt,upperdir=$1/u,workdir=$1/w" /opt
    [[ $(findmnt -n -o FSTYPE /opt | tail -1) == overlay ]] || { echo "the overlay did not mount"; exit 1; }
  ' probe "$1" 2>&1) || { echo "${out:-unshare failed}" | tail -1; return 1; }
}

step "the machine's own install, before"
host_state > "$work/host-before.txt"
sed -n '/^## packages/,/^## dpkg status/p' "$work/host-before.txt" | sed '1d;$d' |
  sed 's/^/  installed here: /'
echo "$(grep -c . "$work/host-before.txt") lines of state recorded"

step "install into a throwaway root"
mkdir -p "$work/probe"
if ! reason=$(throwaway_root_check "$work/probe"); then
  echo "skipped: the install step needs a mount namespace with overlays over /usr, /etc and"
  echo "/var (unshare --mount, overlayfs), which this machine does not allow: ${reason:-unknown}"
  echo "The packages' programs are run from a directory they are unpacked into instead."
  unpacked=$work/unpacked
  for deb in "$cli_deb" "$gui_deb"; do dpkg-deb -x "$deb" "$unpacked"; done
  show env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$unpacked/usr/bin/cache-rebuilder" --version
  env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$unpacked/usr/bin/cache-rebuilder" demo -q \
    > "$work/demo.txt" || fail "demo of the unpacked program"
  grep -q '^重建完毕。$' "$work/demo.txt" || fail "the unpacked program's demo did not reach its end"
  echo "the unpacked program's demo reached its end"
else
  host_ns=$(readlink /proc/self/ns/mnt)
  status=0
  CR_HOST_MOUNT_NS=$host_ns unshare --mount --propagation private --fork \
    "$root/scripts/test_packages.sh" --inside "$build" "$work" || status=$?
  [[ $status -eq 0 ]] || fail "the installed packages' test (status $status)"
fi

step "the machine's own install, after"
host_state > "$work/host-after.txt"
if ! diff "$work/host-before.txt" "$work/host-after.txt" > "$work/host-diff.txt"; then
  cat "$work/host-diff.txt"
  fail "the package test changed what this machine has installed"
fi
echo "unchanged: $(grep -c . "$work/host-before.txt") lines of state compared" \
     "(dpkg-query, dpkg's entries, files under /etc /usr /opt /var/lib /var/log and homes)"
echo
echo "package test passed"
exit 0
fi

# --- inside the throwaway root's namespace ---
[[ -n ${CR_HOST_MOUNT_NS:-} && $(readlink /proc/self/ns/mnt) != "$CR_HOST_MOUNT_NS" ]] ||
  fail "not in a mount namespace of its own; nothing is installed"
layers=$work/layers
mkdir -p "$layers"
mount -t tmpfs -o mode=0755 cr-throwaway "$layers"
for dir in /usr /etc /var /opt; do
  # A file or directory mounted inside one (a container's /etc/hosts) is
  # set aside first and mounted again on top of the overlay.
  kept=()
  while read -r sub; do
    [[ $sub == "$dir" ]] && continue
    keep=$layers/keep$(printf '%s' "$sub" | tr / _)
    if [[ -d $sub ]]; then mkdir -p "$keep"; else touch "$keep"; fi
    mount --bind "$sub" "$keep"
    kept+=("$sub")
  done < <(findmnt -rn -o TARGET | awk -v d="$dir" '$0 == d || index($0, d "/") == 1' | LC_ALL=C sort)
  name=${dir#/}
  mkdir -p "$layers/$name/upper" "$layers/$name/work"
  mount -t overlay "cr-$name" \
    -o "lowerdir=$dir,upperdir=$layers/$name/upper,workdir=$layers/$name/work" "$dir"
  [[ $(findmnt -n -o FSTYPE "$dir" | tail -1) == overlay ]] || fail "$dir is not the throwaway overlay"
  for sub in "${kept[@]}"; do
    mount --bind "$layers/keep$(printf '%s' "$sub" | tr / _)" "$sub"
  done
done
echo "throwaway root: /usr /etc /var /opt are overlays writing to a tmpfs in a mount namespace"

xvfb_pid="" gui_pid=""
cleanup() {
  local pid
  for pid in $gui_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
cli_deb=$build/cache-rebuilder_4.1.0-1_amd64.deb
gui_deb=$build/cache-rebuilder-gui_4.1.0-1_amd64.deb

# dpkg waits for nobody: retry while another dpkg holds its lock, for at
# most five minutes.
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

# Everything that may hold a package's files or what its programs leave.
snapshot() {
  find /usr /etc /opt /var -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
       -o -path /var/tmp -o -path /var/lib/php -o -path /var/lib/systemd \) -prune -o -print |
    LC_ALL=C sort
}

step "install"
if dpkg-query -W cache-rebuilder cache-rebuilder-gui >/dev/null 2>&1; then
  # The machine's own install, seen through the overlay: removed here only.
  echo "removing the machine's installed packages inside the throwaway root"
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
