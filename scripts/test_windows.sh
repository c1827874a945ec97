#!/usr/bin/env bash
# The Windows build: cross-compiles everything with mingw-w64 into
# build-win, then runs every test suite under Wine in a fresh prefix, and
# the differential test of the two HTTP layers (the native suite drives the
# Windows client under Wine against the same loopback server), then makes
# and checks the installer and the portable archive (scripts/package_windows.sh).
#
# Usage: scripts/test_windows.sh [--no-build]
# Environment: CR_WIN_BUILD (default build-win), CR_NATIVE_BUILD (default
# build), CR_WINE_TIMEOUT (seconds per suite, default 600).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${CR_WIN_BUILD:-build-win}")
native=$(realpath -m "${CR_NATIVE_BUILD:-build}")
per_suite=${CR_WINE_TIMEOUT:-600}
jobs=$(nproc)

scripts/deps.sh --windows

if [[ "${1:-}" != "--no-build" ]]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCR_WERROR=ON >/dev/null
  cmake --build "$build" -j"$jobs"
fi

# The shipped programs must load nothing beyond the system's DLLs.
allowed='^(KERNEL32|USER32|GDI32|SHELL32|ole32|OLEAUT32|WINHTTP|WININET|msvcrt|WS2_32|COMCTL32|ADVAPI32|XmlLite|xmllite)\.dll$'
for exe in cache-rebuilder.exe cache-rebuilder-gui.exe; do
  [[ -f "$build/$exe" ]] || { echo "missing $build/$exe" >&2; exit 1; }
  while read -r dll; do
    if ! [[ $dll =~ $allowed ]]; then
      echo "$exe needs $dll, which Windows does not ship" >&2
      exit 1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$build/$exe" | awk '/DLL Name:/ {print $3}')
done

# What ships: the two programs without their debug information.
mkdir -p "$build/dist"
for exe in cache-rebuilder.exe cache-rebuilder-gui.exe; do
  x86_64-w64-mingw32-strip -o "$build/dist/$exe" "$build/$exe"
  echo "dist/$exe: $(stat -c %s "$build/dist/$exe") bytes"
done
# The window's links open the README beside the program.
cp "$build/README.txt" "$build/dist/README.txt"

source scripts/wine_prefix.sh
work=$(mktemp -d /tmp/cr-wine.XXXXXX)
xvfb_pid=""
cleanup() {
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The window tests need a display: a private Xvfb on a free number.
xvfb_start 151 220 1024x768x24

start=$(date +%s)
wine_prefix_create "$work"
echo "wine prefix ready in $(( $(date +%s) - start )) s"

failed=()
for suite in text_tests system_tests http_tests form_tests app_tests gui_tests; do
  exe="$build/$suite.exe"
  [[ -f $exe ]] || continue
  echo "=== $suite (Wine)"
  t0=$(date +%s)
  # Each suite runs from its own copy of the build directory's layout so
  # that files it writes beside the program stay apart.
  if (cd "$build" && timeout -k 10 "$per_suite" wine "$exe" --gtest_brief=1); then
    echo "=== $suite passed in $(( $(date +%s) - t0 )) s"
  else
    echo "=== $suite FAILED" >&2
    failed+=("$suite")
  fi
  wineserver -w
done

# The command line end to end: a demo run against its own sample site.
echo "=== cache-rebuilder.exe demo (Wine)"
if (cd "$work" && timeout -k 10 120 wine "$build/dist/cache-rebuilder.exe" demo --delay 0 --quiet); then
  echo "=== demo passed"
else
  failed+=("cli-demo")
fi
wineserver -w

# The differential test runs natively and starts the Windows client itself.
if [[ -x "$native/http_tests" ]]; then
  echo "=== differential (native server, POSIX and Windows clients)"
  if CR_WINE_HTTP_TESTS="$build/http_tests.exe" timeout -k 10 "$per_suite" \
      "$native/http_tests" --gtest_filter='LayerDifferential*' --gtest_brief=1; then
    echo "=== differential passed"
  else
    failed+=("differential")
  fi
  wineserver -w
else
  echo "no native $native/http_tests: differential test skipped" >&2
fi

# The downloads, made from the programs above and checked in a prefix of
# their own: installer and portable archive.
echo "=== Windows packages (installer and portable archive, checked under Wine)"
if timeout -k 10 "$per_suite" scripts/package_windows.sh "$build"; then
  echo "=== Windows packages passed"
else
  failed+=("packages")
fi

if ((${#failed[@]})); then
  echo "Windows suites failed: ${failed[*]}" >&2
  exit 1
fi
echo "Windows suites passed in $(( $(date +%s) - start )) s"
