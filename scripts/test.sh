#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors under
# the sanitizers, and runs every test.
#   scripts/test.sh           AddressSanitizer + UndefinedBehaviorSanitizer (build/test)
#   scripts/test.sh --tsan    ThreadSanitizer (build/tsan)
#   scripts/test.sh --all     both, one after the other (what CI runs)
set -euo pipefail
cd "$(dirname "$0")/.."

builds=(asan)
case "${1:-}" in
  "") ;;
  --tsan) builds=(tsan) ;;
  --all) builds=(asan tsan) ;;
  *) echo "usage: scripts/test.sh [--tsan|--all]" >&2; exit 2 ;;
esac

scripts/setup.sh

# The simulated machine's internals stay behind the Windows layer: only the
# layer itself and the harnesses that build machines (tests, benchmarks)
# may include them.
seam=$(grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]win/sim/' src cmd tools \
  | grep -v '^src/win/' || true)
if [ -n "$seam" ]; then
  echo "test: these files include the simulated machine's headers outside src/win:" >&2
  echo "$seam" >&2
  exit 1
fi

# ccache, with its cache outside the clone (its default, in the home
# folder) and paths taken relative to the clone, so a run in another clone
# on this machine reuses what an earlier one compiled. The build options
# are the developers' own (README), so their builds fill the cache too.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

jobs=$(nproc)
started=$SECONDS
for kind in "${builds[@]}"; do
  case $kind in
    asan)
      build=build/test
      sanitizer=(-DVX_SANITIZE=ON -DVX_TSAN=OFF)
      export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
      ;;
    tsan)
      build=build/tsan
      sanitizer=(-DVX_SANITIZE=OFF -DVX_TSAN=ON)
      export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt}
      ;;
  esac
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_WERROR=ON "${sanitizer[@]}" \
    "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "test: $kind build ready after $((SECONDS - started)) s"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
  echo "test: $kind tests done after $((SECONDS - started)) s"
done
