#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent; prints nothing when all is well.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache lld
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Real proxy peers the proxy engine's tests start on loopback ports.
  microsocks tinyproxy-bin shadowsocks-libev
  # Network namespaces for the DHCP server's real sockets and clients, and
  # the clients and the server its benchmark compares with.
  iproute2 busybox isc-dhcp-client dnsmasq-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=$(mktemp)
# Packages that bring a service of their own (shadowsocks-libev) must not
# start it: tests start the peers themselves, on ports of their own.
policy=/usr/sbin/policy-rc.d
placed_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  placed_policy=1
fi
cleanup() {
  rm -f "$log"
  [ -z "$placed_policy" ] || $sudo rm -f "$policy"
}
trap cleanup EXIT
if ! { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: could not install: ${missing[*]}" >&2
  exit 1
fi
