#!/usr/bin/env bash
# Loads the control API's "/status" with wrk while a "/up" is held in
# flight, then nginx serving the same bytes (one worker, no access log),
# and compares: the API should answer at least nginx's rate with a p99 at
# most twice nginx's. Both servers listen on loopback ports and are stopped
# by their process ids.
#
#   bench/api/run.sh [BUILD_DIR]   (a release build gives the figures)
set -euo pipefail

build=${1:-build/release}
server="$build/bench/vx-api-bench-server"
[[ -x $server ]] || { echo "bench/api: no $server (build the target vx-api-bench-server)" >&2; exit 2; }
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench/api: $tool is missing: run scripts/setup.sh" >&2; exit 2; }
done

work=$(mktemp -d)
# nginx reads the bytes as its worker user.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_listening() {
  for _ in $(seq 500); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.02
  done
  echo "bench/api: nothing listens on port $1" >&2
  exit 1
}

token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
api_port=$(free_port)
"$server" "127.0.0.1:$api_port" "$token" "$work/status.json" >"$work/api.log" 2>&1 &
pids+=($!)
wait_listening "$api_port"
curl -s -o /dev/null -X POST -H "X-VX-Control-Token: $token" "http://127.0.0.1:$api_port/up" &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/www"
cp "$work/status.json" "$work/www/status"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /status { default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
pids+=($!)
wait_listening "$nginx_port"

run_wrk() {
  wrk -t2 -c8 -d10s --latency "$@"
}
echo "== control API /status (a /up held in flight)"
api=$(run_wrk -H "X-VX-Control-Token: $token" "http://127.0.0.1:$api_port/status")
echo "$api"
echo "== nginx, the same bytes"
ngx=$(run_wrk "http://127.0.0.1:$nginx_port/status")
echo "$ngx"

rate() { awk '/^Requests\/sec:/ { print $2 }' <<<"$1"; }
# wrk prints the percentile with its unit (us, ms, s): in milliseconds.
p99() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                     if (u == "us") v /= 1000; else if (u == "s") v *= 1000; print v }' <<<"$1"
}
api_rate=$(rate "$api") ngx_rate=$(rate "$ngx") api_p99=$(p99 "$api") ngx_p99=$(p99 "$ngx")
echo "== control API: $api_rate req/s, p99 ${api_p99} ms; nginx: $ngx_rate req/s, p99 ${ngx_p99} ms"
awk -v ar="$api_rate" -v nr="$ngx_rate" -v ap="$api_p99" -v np="$ngx_p99" 'BEGIN {
  ok = ar >= nr && ap <= 2 * np
  printf "== %s: rate %.2f of nginx, p99 %.2f of nginx\n", ok ? "within the goal" : "OUTSIDE THE GOAL", ar / nr, ap / np
  exit ok ? 0 : 1 }'
