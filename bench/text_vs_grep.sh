#!/usr/bin/env bash
# Times the text primitives against grep over the same generated sitemap
# (1,000,000 CRLF lines, about 57 MB) and prints each operation's MB/s and
# its ratio to grep's, all measured in this one run.
#
# Usage: bench/text_vs_grep.sh [build-dir]   (default: ./build)
# Needs the text_bench target built in that directory; uses hyperfine when
# it is installed, else repeated timed runs.
set -euo pipefail

build=${1:-build}
bench="$build/text_bench"
if [[ ! -x "$bench" ]]; then
  echo "no $bench; build it first: cmake --build $build --target text_bench" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/text_vs_grep.XXXXXX")
trap 'rm -rf "$work"' EXIT
sitemap="$work/sitemap.txt"
"$bench" --write_sitemap="$sitemap"
bytes=$(stat -c %s "$sitemap")
echo "sitemap: $bytes bytes, $(wc -l <"$sitemap") lines"

# grep stops at its first match when its output is /dev/null, so its output
# goes to a pipe (hyperfine --output=pipe) or a file.
patterns=("example" '\.html')
declare -a grep_mbps
if command -v hyperfine >/dev/null; then
  hyperfine -N --output=pipe --warmup 2 --runs 15 --export-csv "$work/grep.csv" \
    "grep -c example $sitemap" "grep -c '\\.html' $sitemap" >/dev/null
  # command,mean,stddev,median,... with times in seconds
  mapfile -t means < <(tail -n +2 "$work/grep.csv" | awk -F, '{print $2}')
  for i in 0 1; do
    grep_mbps[i]=$(awk -v b="$bytes" -v t="${means[i]}" 'BEGIN{printf "%.1f", b/t/1e6}')
  done
else
  for i in 0 1; do
    best=""
    for run in 1 2 3 4 5 6 7 8; do
      start=$(date +%s%N)
      LC_ALL=C grep -c "${patterns[i]}" "$sitemap" >"$work/count"
      end=$(date +%s%N)
      t=$((end - start))
      [[ -z "$best" || $t -lt $best ]] && best=$t
    done
    grep_mbps[i]=$(awk -v b="$bytes" -v t="$best" 'BEGIN{printf "%.1f", b/(t/1e9)/1e6}')
  done
fi

"$bench" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null >"$work/bench.csv"

printf '\n%-32s %10s %14s %14s\n' "operation" "MB/s" "vs grep -c" "vs grep -c"
printf '%-32s %10s %14s %14s\n' "" "" "example" "'\\.html'"
printf '%-32s %10s %14s %14s\n' "grep -c example" "${grep_mbps[0]}" "1.00" \
  "$(awk -v a="${grep_mbps[0]}" -v b="${grep_mbps[1]}" 'BEGIN{printf "%.2f", a/b}')"
printf '%-32s %10s %14s %14s\n' "grep -c '\\.html'" "${grep_mbps[1]}" \
  "$(awk -v a="${grep_mbps[1]}" -v b="${grep_mbps[0]}" 'BEGIN{printf "%.2f", a/b}')" "1.00"
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
grep '^"BM_' "$work/bench.csv" | while IFS=, read -r name _ _ _ _ bps _; do
  name=${name//\"/}
  name=${name#BM_}
  awk -v n="$name" -v bps="$bps" -v g0="${grep_mbps[0]}" -v g1="${grep_mbps[1]}" \
    'BEGIN{m=bps/1e6; printf "%-32s %10.1f %14.2f %14.2f\n", n, m, m/g0, m/g1}'
done
