#!/usr/bin/env bash
# The hand-made fast paths that stayed, each set against the same code
# without it, in one run: the program is built again with the switch that
# leaves a fast path out (CR_PLAIN_FAST_PATHS into <build-dir>-plain,
# CR_PLAIN_HEADER_BLOCKS into <build-dir>-plain-headers), and the builds'
# benchmarks run in alternating order. Prints each side's median and range
# (min-max) and their ratio.
#
#   UTF-8 to GBK a word at a time     decode_bench, a 10 MB UTF-8 page
#   the thread's kept charset pattern and its ASCII reading
#                                     fetch_bench, one WinHttpFetch
#   the thread's kept header blocks   fetch_bench, one WinHttpFetch
#
# Usage: bench/fast_paths.sh [build-dir] [--rounds=N]   (default build, 15)
set -euo pipefail

build=build
rounds=15
for arg in "$@"; do
  case "$arg" in
    --rounds=*) rounds=${arg#--rounds=} ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) build=$arg ;;
  esac
done
build=$(realpath -m "$build")
cd "$(dirname "$0")/.."

# The build without each switch's fast path.
declare -A plain=([CR_PLAIN_FAST_PATHS]="$build-plain"
                  [CR_PLAIN_HEADER_BLOCKS]="$build-plain-headers")
echo "bench/fast_paths.sh: building $build ${plain[*]}" >&2
for flag in "${!plain[@]}"; do
  cmake -S . -B "${plain[$flag]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCR_BUILD_GUI=OFF \
    -DCMAKE_CXX_FLAGS=-D"$flag" >/dev/null
done
for dir in "$build" "${plain[@]}"; do
  cmake --build "$dir" -j5 --target decode_bench fetch_bench >/dev/null
done

# One repetition: the time on the benchmark's own line.
one() {
  "$1" --benchmark_filter="$2" --benchmark_color=false 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' | awk '$1 ~ /^BM_/ { print $2, $3; exit }'
}

rows=(
  "UTF-8 to GBK a word at a time|decode_bench|BM_DecodeUtf8Page|CR_PLAIN_FAST_PATHS"
  "the thread's kept charset pattern and its ASCII reading|fetch_bench|BM_WinHttpFetch/|CR_PLAIN_FAST_PATHS"
  "the thread's kept header blocks|fetch_bench|BM_WinHttpFetch/|CR_PLAIN_HEADER_BLOCKS"
)
work=$(mktemp -d "${TMPDIR:-/tmp}/fast_paths.XXXXXX")
trap 'rm -rf "$work"' EXIT

for ((r = 0; r < rounds; r++)); do
  for i in "${!rows[@]}"; do
    IFS='|' read -r _ exe filter flag <<<"${rows[$i]}"
    # The order alternates, so that neither side always runs first.
    if ((r % 2)); then order=(plain kept); else order=(kept plain); fi
    for side in "${order[@]}"; do
      dir=$build
      [[ $side == plain ]] && dir=${plain[$flag]}
      one "$dir/$exe" "$filter" >>"$work/$i.$side"
    done
  done
done

stats() {  # median min max unit of the first column
  sort -n "$1" | awk '{ v[NR] = $1; u = $2 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s %s\n", m, v[1], v[NR], u }'
}

echo
echo "Fast paths against the same code without them, $rounds alternating rounds,"
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Fast path | Benchmark | Unit | Kept | Without | Without / kept |"
echo "|---|---|---|---|---|---|"
for i in "${!rows[@]}"; do
  IFS='|' read -r name exe _ <<<"${rows[$i]}"
  read -r km klo khi unit < <(stats "$work/$i.kept")
  read -r pm plo phi _ < <(stats "$work/$i.plain")
  awk -v n="$name" -v e="$exe" -v u="$unit" -v km="$km" -v klo="$klo" -v khi="$khi" \
      -v pm="$pm" -v plo="$plo" -v phi="$phi" 'BEGIN {
    printf "| %s | %s | %s | %s (%s-%s) | %s (%s-%s) | %.2fx |\n", n, e, u, km, klo, khi, pm, plo, phi, pm / km }'
done
