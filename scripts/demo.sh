#!/bin/sh
# Builds the updater and runs it on a simulated appliance.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target updater appliance_demo >/dev/null
exec ./build/tests/system/appliance_demo
