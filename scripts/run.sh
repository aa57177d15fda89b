#!/usr/bin/env bash
# Installs what is missing, builds the two programs and runs the engine
# program on this machine's simulated Windows PC (kept in .run/machine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vx-helper-wifi vx-setup
export VX_SIM_MACHINE=${VX_SIM_MACHINE:-$PWD/.run/machine}
export ProgramData='C:\ProgramData'
export LOCALAPPDATA='C:\Users\vx\AppData\Local'
exec "$build/cmd/vx-engine/vx-helper-wifi" "${@:--v}"
