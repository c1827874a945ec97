#!/usr/bin/env bash
# Where a run's instructions per request go: callgrind over two whole
# `cache-rebuilder run`s of the same 2 KB GBK page (as run_bench serves it)
# from a loopback nginx, one of SMALL and one of LARGE addresses with a
# 300 ms pause; the difference of the two, divided by LARGE - SMALL, is the
# cost of one request with start-up and the sitemap taken out. Prints the
# total, the share inside libcurl and our own functions per request
# (bench/callgrind_share.py).
#
# Usage: bench/profile_run.sh [build-dir] [--small N] [--large N]
#                             [--keep-alive] [--top N] [--out DIR] [--floor]
# (defaults: ./build, 100, 1000, 40; --out keeps the two profiles in DIR;
# --floor profiles curl_floor, the bare libcurl loop, making the same
# requests, instead of the program). Needs valgrind and nginx. Under
# callgrind a 1,000-address run takes about six minutes, most of it the
# pauses. nginx listens on a 127.0.0.1 port chosen at start and is stopped
# by its process id.
set -euo pipefail

build=build small=100 large=1000 keep="" top=40 out="" floor=0
while (($#)); do
  case "$1" in
    --small) small=$2; shift ;;
    --large) large=$2; shift ;;
    --keep-alive) keep=--keep-alive ;;
    --top) top=$2; shift ;;
    --out) out=$2; shift ;;
    --floor) floor=1 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
cli=$(readlink -f "$build/cache-rebuilder")
[[ -x $cli ]] || { echo "profile_run.sh: no $build/cache-rebuilder" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/profile_run.XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/root" "$work/tmp"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { text/html html; text/plain txt; }
  charset off;
  server_tokens off;
  server { listen 127.0.0.1:$port; root $work/root; }
}
CONF

PORT=$port ROOT=$work/root SMALL=$small LARGE=$large python3 - <<'PY'
import os
root, port = os.environ["ROOT"], os.environ["PORT"]
page = '<html><head><meta charset="gbk"><title>栏目</title></head><body>'
while len(page.encode("gbk")) < 2048:
    page += "<p>静态缓存页面 static cache page</p>"
page = (page + "</body></html>").encode("gbk")
for n in (int(os.environ["SMALL"]), int(os.environ["LARGE"])):
    name = "s%d" % n
    os.makedirs(os.path.join(root, name, "p"), exist_ok=True)
    urls = []
    for i in range(n):
        path = "/%s/p/%d.html" % (name, 1000 + i)
        with open(root + path, "wb") as f:
            f.write(page)
        urls.append("http://127.0.0.1:%s%s" % (port, path))
    with open(os.path.join(root, name, "sitemap.txt"), "w", newline="") as f:
        f.write("".join(u + "\r\n" for u in urls))
PY

/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done

profile() {
  local n=$1
  local site="http://127.0.0.1:$port/s$n/"
  local argv=("$cli" run --settings "$work/shezhi.ini" --all --quiet --site "$site" --pages 0
              --delay 300 $keep)
  if ((floor)); then argv=("$(dirname "$cli")/curl_floor" "${site}sitemap.txt" 300 $keep); fi
  valgrind --tool=callgrind --separate-threads=no --callgrind-out-file="$work/cg.$n" \
    "${argv[@]}" >"$work/out.$n" 2>"$work/err.$n" || {
      echo "profile_run.sh: the run of $n addresses failed:" >&2; tail -5 "$work/err.$n" >&2; exit 1; }
}
profile "$small"
profile "$large"

"$(dirname "$0")/callgrind_share.py" "$work/cg.$small" "$work/cg.$large" $((large - small)) --top "$top"
if [[ -n $out ]]; then mkdir -p "$out"; cp "$work/cg.$small" "$work/cg.$large" "$out/"; fi
