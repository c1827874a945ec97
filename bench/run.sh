#!/usr/bin/env bash
# Every comparison of the program against its peer, in one run, as one
# table: each side's median and range (min-max) over interleaved
# repetitions, the ratio the goal is stated in, the goal and whether it was
# met.
#
# Usage: bench/run.sh [build-dir] [--quick]
#   build-dir  where the benchmarks and cache-rebuilder were built
#              (default: ./build; build it first with cmake --build)
#   --quick    fewer repetitions, for a look rather than a figure
#
# The rows and their peers (the programs say more in their opening notes):
#   run_bench     whole runs of cache-rebuilder against wget over the same
#                 100 addresses and pause from nginx on a 127.0.0.1 port the
#                 fixture picks (stopped by its process id), each repetition
#                 a fresh process; peak memory of runs over 1,000 / 100,000 /
#                 1,000,000-line sitemaps, each repetition a fresh process;
#                 extra rows set curl_floor (a C program that is libcurl
#                 and nothing else, doing the same requests) beside both
#   fetch_bench   one WinHttpFetch against libcurl with the same handle
#                 lifetime, in one process: a peer that also does the
#                 fetch's header and charset work, and the bare transfer
#   decode_bench  re-decoding against iconv(3) in the same process
#   text_bench    the text primitives against plain std::string code, each
#                 measurement in a fresh process; grep as an extra row (a
#                 whole process doing other work)
#   sitemap_bench a gzipped 50,000-address XML sitemap read streaming
#                 against inflating it whole into libxml2's tree, each
#                 memory measurement in a fresh forked process
#   window_bench  the window's sitemap reduction with and without its event
#                 processing, when it was built (Qt)
#   fast_paths.sh the hand-made fast paths that stayed, each against the same
#                 code without it (a second build, <build-dir>-plain)
#
# Needs nginx and wget (scripts/deps.sh installs both). Takes about fifteen
# minutes, most of it the whole runs (100 or 1,000 pauses of 300 ms each,
# side by side).
set -euo pipefail

build=build
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
    *) build=$arg ;;
  esac
done

for exe in run_bench curl_floor fetch_bench decode_bench text_bench sitemap_bench cache-rebuilder; do
  if [[ ! -x "$build/$exe" ]]; then
    echo "bench/run.sh: no $build/$exe; build it first: cmake --build $build" >&2
    exit 1
  fi
done
for tool in wget /usr/sbin/nginx; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

# Whole runs: rounds at 100 addresses, rounds at 1,000 (five minutes each),
# and the copies of every program and mode that run side by side in a round.
if ((quick)); then
  run_rounds=1 large_rounds=0 copies=2 startup_rounds=7 memory_rounds=1 fetch_rounds=3
  decode_rounds=5 text_rounds=2 window_rounds=3 sitemap_rounds=3 fast_rounds=3
else
  run_rounds=3 large_rounds=1 copies=3 startup_rounds=21 memory_rounds=3 fetch_rounds=9
  decode_rounds=15 text_rounds=15 window_rounds=11 sitemap_rounds=7 fast_rounds=15
fi

rows=$(mktemp "${TMPDIR:-/tmp}/bench_rows.XXXXXX")
trap 'rm -f "$rows"' EXIT

step() { echo "bench/run.sh: $*" >&2; }
collect() {
  # Keeps the ROW lines; anything else a program prints goes to stderr.
  local out
  out=$("$@") || { echo "bench/run.sh: $1 failed" >&2; exit 1; }
  grep '^ROW|' <<<"$out" >>"$rows" || true
}

step "whole runs against wget and the libcurl loop, start-up, run memory (about eight minutes)"
collect "$build/run_bench" --rows --rounds=$run_rounds --large-rounds=$large_rounds \
  --copies=$copies --startup-rounds=$startup_rounds --memory-rounds=$memory_rounds
# serve's own row (1,000 sites on loopback nginx for ten minutes against a
# single-site run's CPU per request, peak RSS and threads) takes longer than
# this whole table: bench/fleet.py measures it.
if "$build/cache-rebuilder" serve --help >/dev/null 2>&1; then
  why="not measured here: bench/fleet.py $build --sites 1000 --seconds 600 (about 25 minutes)"
else
  why="not measured: no serve command"
fi
echo "ROW|serve, 1,000 sites, CPU per request / peak RSS / threads|a single-site run|-|-|-|-|-|-|-|-|$why|-" >>"$rows"
step "one fetch against libcurl"
collect "$build/fetch_bench" --rows --rounds=$fetch_rounds
step "re-decoding against iconv(3)"
collect "$build/decode_bench" --rows --rounds=$decode_rounds
step "text primitives against plain string code"
collect "$build/text_bench" --rows --rounds=$text_rounds
step "a gzipped XML sitemap read streaming against a whole-document tree"
collect "$build/sitemap_bench" --rows --rounds=$sitemap_rounds

echo
echo "cache-rebuilder benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians over interleaved repetitions, (min-max) after each; the ratio is what the goal is stated in."
echo
echo "| Measure | Peer | Unit | Ours | Peer | Ratio | Goal | Result |"
echo "|---|---|---|---|---|---|---|---|"
# ROW|measure|peer|unit|om|olo|ohi|pm|plo|phi|ratio|goal|pass
# A row without figures (not measured) says why in the goal column.
awk -F'|' '{
  if ($11 == "-") {
    printf "| %s | %s | - | - | - | - | %s | - |\n", $2, $3, $12
  } else {
    printf "| %s | %s | %s | %s (%s-%s) | %s (%s-%s) | %.2fx | %s | %s |\n",
           $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13
  }
}' "$rows"

if [[ -x "$build/window_bench" ]]; then
  echo
  step "the window's reduction with and without events"
  echo "window_bench (Qt offscreen):"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/window_bench" --rounds=$window_rounds | sed 's/^/    /'
fi

echo
step "the fast paths that stayed against the same code without them"
"$(dirname "$0")/fast_paths.sh" "$build" --rounds=$fast_rounds
