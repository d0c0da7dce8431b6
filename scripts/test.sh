#!/bin/sh
# Builds everything and runs every test: unit and system tests, the same
# unit tests under ASan and UBSan, and the fuzz targets for a bounded time.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# The sanitizers run over the unit tests; the appliance tests ("system.")
# run the same code in the normal build above. ZARN_ASAN_ALL=1 takes them too.
asan_exclude='^system\.'
[ "${ZARN_ASAN_ALL:-0}" = 1 ] && asan_exclude='^$'
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --output-on-failure --timeout 600 -E "$asan_exclude")

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_FUZZ=ON
cmake --build build-fuzz -j "$jobs"
for f in build-fuzz/tests/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    corpus="build-fuzz/corpus/$(basename "$f")"
    mkdir -p "$corpus"
    echo "fuzz: $(basename "$f") for ${fuzz_seconds}s"
    "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 3
done
echo "all tests passed"
