#!/usr/bin/env bash
# Runs two builds of the command line through the same scenarios and shows
# where their stdout, stderr, exit status, report file or the site's request
# log differ. Use it before and after a change that must not change what the
# operator sees:
#
#   scripts/compare_behaviour.sh OLD/cache-rebuilder NEW/cache-rebuilder
#
# Each binary is copied to the same place before it runs, so the settings
# path it prints is the same. Ports, timings and clock times are written as
# placeholders before the comparison; everything else must match byte for
# byte. The test site is PHP's built-in server on 127.0.0.1 with the
# command-line tests' router. Exit status 0 when every scenario matched.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
old=$(readlink -f "$1")
new=$(readlink -f "$2")
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
php_pid=""
cleanup() {
  if [ -n "$php_pid" ]; then kill "$php_pid" 2>/dev/null; wait "$php_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/bin"
cp -r "$here/tests/support/cli_site" "$work/site/"
cp "$here/tests/support/php_record.php" "$work/site/"
record="$work/record"
: >"$record"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
CR_PHP_RECORD_FILE="$record" php -S "127.0.0.1:$port" "$work/site/cli_site/router.php" \
  >"$work/php.out" 2>&1 &
php_pid=$!
for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
site="http://127.0.0.1:$port/"
# A port nothing listens on, for the refused connections.
dead=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# name|arguments (word-split; no spaces inside one argument)
scenarios=(
  "demo|demo"
  "demo-all-quiet|demo --all --quiet"
  "run-today|run --settings $work/s.ini --site $site --interface ${site}aepiwewoewowe.php --delay 0 --pages 4 --report $work/report.json --log $work/log.txt"
  "run-all|run --settings $work/s.ini --site $site --delay 0 --pages 4 --all"
  "run-all-agents|run --settings $work/s.ini --site $site --delay 0 --pages 2 --all --user-agent a --user-agent b --gentle --keep-alive"
  "run-named|run --settings $work/s.ini --sitemap ${site}sitemap.txt --delay 0 --pages 1 --exclude news --limit 1"
  "run-save|run --settings $work/saved.ini --site $site --delay 0 --pages 1 --all --save"
  "run-dry|run --settings $work/s.ini --site $site --delay 0 --pages 3 --dry-run"
  "watch-dry|watch --settings $work/s.ini --site $site --delay 0 --pages 3 --dry-run"
  "fail-no-site|run --settings $work/empty.ini"
  "fail-no-sitemap|run --settings $work/s.ini --site ${site}missing/ --delay 0"
  "fail-no-slash|run --settings $work/s.ini --site http://127.0.0.1:$port --delay 0"
  "fail-refused|run --settings $work/s.ini --site http://127.0.0.1:$dead/ --delay 0"
  "fail-named-404|run --settings $work/s.ini --sitemap ${site}nothing.xml --delay 0"
  "fail-named-scheme|run --settings $work/s.ini --sitemap ftp://127.0.0.1:$port/x --delay 0"
  "fail-cache-delete|run --settings $work/s.ini --site $site --interface http://127.0.0.1:$dead/x.php --delay 0 --pages 1"
  "fail-cache-delete-allowed|run --settings $work/s.ini --site $site --interface http://127.0.0.1:$dead/x.php --delay 0 --pages 1 --allow-failures"
  "fail-bad-regex|run --settings $work/s.ini --site $site --exclude ( --delay 0"
  "fail-bad-option|run --settings $work/s.ini --bogus"
  "fail-bad-report|run --settings $work/s.ini --site $site --report $work/no/such/dir/r.json"
  "fail-settings-dir|run --settings $work --site $site"
  "watch-no-site|watch --settings $work/empty.ini"
  "fetch-ok|fetch ${site}a.html"
  "fetch-refused|fetch http://127.0.0.1:$dead/"
  "fetch-post|fetch --method POST --body x=1 ${site}aepiwewoewowe.php"
  "version|--version"
  "help-run|run --help"
)

normalize() {
  sed -E -e "s#$work#WORK#g" \
    -e "s/127\.0\.0\.1:$port/127.0.0.1:SITE/g" -e "s/127\.0\.0\.1:$dead/127.0.0.1:DEAD/g" \
    -e 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/g' \
    -e 's/[0-9]+\.[0-9] s\b/T s/g' -e 's/用时 [0-9.]+ 秒/用时 T 秒/g' \
    -e 's/"(ms|elapsed_ms)": [0-9]+/"\1": N/g' \
    -e 's/"(started|finished)": "[^"]*"/"\1": "TIME"/g' \
    -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.+-]+\t/TIME\t/' \
    -e 's/(\t[^\t]*\t)[0-9]+(\thttp)/\1N\2/'
}

run_all() {
  local binary=$1 out=$2
  mkdir -p "$out"
  cp "$binary" "$work/bin/cache-rebuilder"
  for entry in "${scenarios[@]}"; do
    local name=${entry%%|*} args=${entry#*|}
    rm -f "$work/s.ini" "$work/saved.ini" "$work/report.json" "$work/log.txt"
    : >"$record"
    # shellcheck disable=SC2086
    (cd "$work" && "$work/bin/cache-rebuilder" $args </dev/null \
       >"$out/$name.stdout" 2>"$out/$name.stderr")
    echo $? >"$out/$name.status"
    while read -r hex; do
      printf '%s' "$hex" | xxd -r -p
      echo
    done <"$record" >"$out/$name.site"
    for f in report.json log.txt saved.ini; do
      [ -f "$work/$f" ] && cp "$work/$f" "$out/$name.$f"
    done
    for f in "$out/$name".*; do
      normalize <"$f" >"$f.n" && mv "$f.n" "$f"
    done
  done
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"

failed=0
for entry in "${scenarios[@]}"; do
  name=${entry%%|*}
  if diff -r <(cd "$work/old" && for f in "$name".*; do echo "== $f"; cat "$f"; done) \
             <(cd "$work/new" && for f in "$name".*; do echo "== $f"; cat "$f"; done) \
             >"$work/diff" 2>&1; then
    files=$(cd "$work/old" && ls "$name".* | wc -l)
    bytes=$(cd "$work/old" && cat "$name".* | wc -c)
    printf 'same     %-28s (%s files, %s bytes, exit %s)\n' "$name" "$files" "$bytes" \
      "$(cat "$work/old/$name.status")"
  else
    printf 'DIFFERS  %s\n' "$name"
    sed 's/^/    /' "$work/diff"
    failed=1
  fi
done
exit $failed
