#!/usr/bin/env bash
# The whole test suite, as CI runs it: the fuzz targets for a bounded time, the unit tests in an
# ASan + UBSan build, then every test (emulator, Dolphin and browser tests included) in the
# normal build. Build folders: build/, build-asan/, build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${ZIMLO_FUZZ_SECONDS:-60}

configure() { cmake -S . -B "$1" -G Ninja -DZIMLO_WERROR=ON "${@:2}" >/dev/null; }

echo "== fuzz targets (${fuzz_seconds}s each)"
if [ -f fuzz/CMakeLists.txt ]; then
  configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DZIMLO_FUZZ=ON -DZIMLO_TESTS=OFF -DZIMLO_BENCH=OFF
  cmake --build build-fuzz -j "$jobs"
  pids=()
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
      "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  failed=0
  for entry in "${pids[@]}"; do
    if wait "${entry%%:*}"; then echo "fuzz ${entry#*:}: ok"; else
      echo "fuzz ${entry#*:}: FAILED"; tail -n 40 "build-fuzz/${entry#*:}.log"; failed=1; fi
  done
  [ "$failed" = 0 ]
fi

echo "== unit tests under ASan + UBSan"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZIMLO_SANITIZE=ON -DZIMLO_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

echo "== all tests"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
