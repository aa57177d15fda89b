#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the engine program
# on this machine's simulated Windows PC (kept in .run/machine).
#
#   scripts/run.sh            the program as it is delivered, in app mode:
#                             the development service prepares the PC on
#                             first use (Ethernet with the default route, a
#                             Wi-Fi adapter for the Mobile Hotspot, the
#                             browser scripts/dev-browser.sh) and hands out a
#                             configuration whose selector holds a
#                             shadowsocks peer and a SOCKS peer started here
#                             on loopback (the PC reaches them at public
#                             addresses); the control page's address is
#                             printed for a browser of this machine, and
#                             closing the page or Ctrl-C ends the program
#   scripts/run.sh -run       the tunnel alone on the same peers and service,
#                             connected until Ctrl-C
#   scripts/run.sh -setup ARGS...
#                             the installer, copied into the PC's Downloads
#                             folder and run from there with ARGS ("/S",
#                             "-uninstall", ...)
#   scripts/run.sh ARGS...    the engine program with these arguments
#
# VX_RUN_BUILD=<build folder> runs the programs built there instead (nothing
# is installed or built).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${VX_RUN_BUILD:-}" ]; then
  build=$VX_RUN_BUILD
else
  scripts/setup.sh
  build=build/run
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_BUILD_TESTS=OFF \
    -DVX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vx-helper-wifi vx-setup vx-devservice
fi
export VX_SIM_MACHINE=${VX_SIM_MACHINE:-$PWD/.run/machine}
engine=$build/cmd/vx-engine/vx-helper-wifi
if [ "${1:-}" = "-setup" ]; then
  shift
  installer=$build/cmd/vx-setup/vx-setup
  drive=$VX_SIM_MACHINE/fs/c
  if [ ! -d "$drive" ]; then
    # The PC is made by its first call: an extract into a scratch folder.
    scratch='C:\Users\vx\AppData\Local\Temp\vx-run-setup'
    "$installer" -verify-extract "$scratch" >/dev/null
    rm -rf "$drive/Users/vx/AppData/Local/Temp/vx-run-setup"
  fi
  # Folders an older PC may lack; made here they take their parents' lists.
  mkdir -p "$drive/Users/vx/Downloads" "$drive/Users/Public/Desktop" \
    "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
  cp "$installer" "$drive/Users/vx/Downloads/vx-setup.exe"
  exec "$drive/Users/vx/Downloads/vx-setup.exe" "$@"
fi
# The engine program alone, with the arguments given.
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "-run" ]; }; then
  exec "$engine" "$@"
fi
# App mode is the program's default: no mode flag, the machine identifier
# derived from the PC.
mode=()
[ $# -eq 0 ] || mode=(-run -machine dev-pc)

# What this script starts, stopped by process id when it ends. The peers and
# the service run in sessions of their own (setsid, which a child that leads
# no group becomes without a fork, so $! stays its process id): Ctrl-C reaches
# this script and the engine, and the service outlives the engine's last
# reports.
started=()
work=$(mktemp -d "${TMPDIR:-/tmp}/vx-run.XXXXXX")
stop_started() {
  local i
  # The last started first: the engine before the service it reports to.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill -TERM "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_started EXIT
trap 'exit 130' INT TERM

fail() {
  echo "run: $*" >&2
  exit 1
}

# Whether something accepts TCP connections on 127.0.0.1:$1.
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Below the ephemeral range, so no outgoing connection holds the port; a
# port found free can still be taken before the peer binds it (start_peer
# tries again).
free_port() {
  local port tries
  for tries in $(seq 50); do
    port=$((20000 + RANDOM % 12000))
    accepts "$port" || { echo "$port"; return; }
  done
  fail "no free loopback port"
}

# Waits (at most 10 s) until process $1 accepts on port $2: 0 when it does,
# 1 when the process ended first, 2 when it did not listen in time.
wait_listening() {
  local tries
  for tries in $(seq 200); do
    accepts "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 2
}

# Starts peer $1 (the function start_$1, given the port) on a free port and
# sets peer_port; a peer that ended before it listened lost its port to
# someone else and gets another.
start_peer() {
  local tries pid status
  for tries in 1 2 3 4 5; do
    peer_port=$(free_port)
    "start_$1" "$peer_port"
    pid=$!
    started+=("$pid")
    status=0
    wait_listening "$pid" "$peer_port" || status=$?
    [ "$status" -ne 0 ] || return 0
    [ "$status" -eq 1 ] || fail "$1 did not listen on port $peer_port"
    wait "$pid" 2>/dev/null || true
    unset 'started[-1]'
  done
  fail "$1 ended before it listened, 5 times"
}

# A fresh password each run, kept off command lines.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
start_ss-server() {
  (umask 077 && cat >"$work/shadowsocks.json") <<EOF
{"server": "127.0.0.1", "server_port": $1, "password": "$password",
 "method": "aes-256-gcm", "mode": "tcp_and_udp"}
EOF
  setsid ss-server -c "$work/shadowsocks.json" >/dev/null 2>&1 &
}
start_microsocks() {
  setsid microsocks -i 127.0.0.1 -p "$1" >/dev/null 2>&1 &
}
start_peer ss-server
ss_port=$peer_port
start_peer microsocks
socks_port=$peer_port

(umask 077 && cat >"$work/service.json") <<EOF
{
  "prepare_pc": true,
  "pc_browser": "$PWD/scripts/dev-browser.sh",
  "pc_outside": [
    {"address": "192.0.2.41", "port": 8388, "protocol": "tcp", "answered_by_port": $ss_port},
    {"address": "192.0.2.41", "port": 8388, "protocol": "udp", "answered_by_port": $ss_port},
    {"address": "192.0.2.21", "port": 1080, "protocol": "tcp", "answered_by_port": $socks_port}
  ],
  "connectivity_target": {"names": ["www.gstatic.com"]},
  "config_document": {
    "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                  "auto_route": true}],
    "outbounds": [
      {"type": "selector", "tag": "proxy", "outbounds": ["shadowsocks", "socks"]},
      {"type": "shadowsocks", "tag": "shadowsocks", "server": "192.0.2.41",
       "server_port": 8388, "method": "aes-256-gcm", "password": "$password"},
      {"type": "socks", "tag": "socks", "server": "192.0.2.21", "server_port": 1080},
      {"type": "direct", "tag": "direct"}
    ],
    "route": {"final": "proxy"},
    "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090"}}
  }
}
EOF
setsid "$build/tools/devservice/vx-devservice" "$work/service.json" >"$work/service.out" &
service_pid=$!
started+=("$service_pid")
for tries in $(seq 200); do
  grep -qx "simulated PC ready" "$work/service.out" && break
  kill -0 "$service_pid" 2>/dev/null || fail "vx-devservice ended"
  sleep 0.05
done
grep -qx "simulated PC ready" "$work/service.out" || fail "vx-devservice did not get ready"
server=$(head -n 1 "$work/service.out")
echo "run: development service at $server, shadowsocks on $ss_port, SOCKS on $socks_port"

# The engine runs in the background (so Ctrl-C reaches this script, which
# hands the engine its stop signal and waits for its way down).
"$engine" "${mode[@]}" -server "$server" &
engine_pid=$!
started+=("$engine_pid")
echo "run: engine is process $engine_pid"
trap 'kill -TERM "$engine_pid" 2>/dev/null || true' INT TERM
# A wait the trap interrupts returns early; the last one gives the status.
while kill -0 "$engine_pid" 2>/dev/null; do wait "$engine_pid" || true; done
status=0
wait "$engine_pid" || status=$?
exit "$status"
