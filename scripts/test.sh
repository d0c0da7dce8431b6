#!/bin/sh
# Builds everything and runs every test: the unit and system tests in the
# normal build; then one clang build with ASan and UBSan, which runs the
# unit tests again and each fuzz target for a bounded time.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
started=$(date +%s)
stage() { echo "== $1 (at $(( $(date +%s) - started )) s)"; }

stage "normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
stage "normal suite"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300)

# The sanitizers run over the unit tests; the appliance tests ("system.")
# run the same code in the normal build above. ZARN_ASAN_ALL=1 builds and
# runs them too.
stage "sanitizer build"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_FUZZ=ON
if [ "${ZARN_ASAN_ALL:-0}" = 1 ]; then
    cmake --build build-san -j "$jobs"
    label=""
else
    cmake --build build-san -j "$jobs" --target unit_tests fuzz_targets
    label="-L unit"
fi
stage "sanitizer tests"
# shellcheck disable=SC2086
(cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" $label --output-on-failure --timeout 600)

stage "fuzz"
./scripts/fuzz.sh build-san "$fuzz_seconds" "$jobs"
stage "done"
echo "all tests passed"
