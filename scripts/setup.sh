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
  # The control API's benchmark: wrk loads it and nginx beside it.
  wrk nginx-light
  # The control page's browser tests drive Debian's chromium; the CJK
  # faces only make its screenshots readable.
  chromium fonts-wqy-microhei
)

# The npm packages of the checkout (the control page's typeface, the browser
# test driver): from the committed lockfile, with the machine's node and npm;
# no browser is downloaded (the tests use Debian's chromium).
npm_packages() {
  local root
  root=$(cd "$(dirname "$0")/.." && pwd)
  if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    echo "setup: node and npm are needed (Node.js 20 or later) for the control page" >&2
    exit 1
  fi
  # Installed already from this very lockfile: nothing to do.
  cmp -s "$root/package-lock.json" "$root/node_modules/.installed-lock.json" && return 0
  local log
  log=$(mktemp)
  if ! (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund) >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: npm ci failed" >&2
    exit 1
  fi
  rm -f "$log"
  cp "$root/package-lock.json" "$root/node_modules/.installed-lock.json"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  npm_packages
  exit 0
fi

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
npm_packages
