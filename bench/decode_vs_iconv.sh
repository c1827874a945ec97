#!/usr/bin/env bash
# Re-decoding throughput of a 10 MB UTF-8 page into code page 936 text:
# DecodeResponseText (decode_bench) against the iconv command converting
# the same bytes from UTF-8 to GBK, measured in the same run.
#
# Usage: bench/decode_vs_iconv.sh [build-dir]   (default: ./build)
# Prints both throughputs in MB/s (10^6 bytes) and ours / iconv.
#
# The iconv figure is for the whole command (start-up, reading the file,
# writing to /dev/null); on a 10 MB input start-up is well under 1% of it.
set -euo pipefail

build="${1:-build}"
bench="$build/decode_bench"
if [[ ! -x "$bench" ]]; then
  echo "no $bench; build the decode_bench target first" >&2
  exit 1
fi
command -v iconv >/dev/null || { echo "iconv not found" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
page="$work/page.html"
"$bench" --write-page "$page"
bytes=$(stat -c %s "$page")

# Ours: Google Benchmark's own repetitions; bytes_per_second of the median.
"$bench" --benchmark_filter='BM_DecodeUtf8Page$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv \
  >"$work/ours.csv" 2>/dev/null
ours_bps=$(awk -F, '$1 ~ /_median"?$/ { print $6 }' "$work/ours.csv")

# iconv: hyperfine when available, else the best of ten timed runs.
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs 15 --export-json "$work/iconv.json" \
    "iconv -f UTF-8 -t GBK '$page' > /dev/null" >/dev/null 2>"$work/hf.err" ||
    { cat "$work/hf.err" >&2; exit 1; }
  iconv_s=$(tr -d ' \n' <"$work/iconv.json" |
            sed -E 's/.*"median":([0-9.eE+-]+).*/\1/')
else
  iconv_s=""
  for _ in $(seq 10); do
    start=$(date +%s.%N)
    iconv -f UTF-8 -t GBK "$page" >/dev/null
    end=$(date +%s.%N)
    iconv_s=$(awk -v a="$start" -v b="$end" -v best="$iconv_s" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; print best }')
  done
fi

awk -v ours="$ours_bps" -v secs="$iconv_s" -v bytes="$bytes" 'BEGIN {
  o = ours / 1e6
  i = bytes / secs / 1e6
  printf "page:               %d bytes of UTF-8\n", bytes
  printf "DecodeResponseText: %8.1f MB/s\n", o
  printf "iconv UTF-8 -> GBK: %8.1f MB/s\n", i
  printf "ratio (ours/iconv): %8.2f\n", o / i
}'
