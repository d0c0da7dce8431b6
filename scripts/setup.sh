#!/bin/sh
# Installs what the project needs from Debian, when anything is missing.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
 libgtest-dev libgmock-dev libbenchmark-dev
 libicu-dev libjson-c-dev libxml2-dev
 libjsoncpp-dev libboost-dev libcurl4-openssl-dev curl
 libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
 clang libclang-rt-14-dev lld-14 clang-16 libclang-rt-16-dev
 e2fsprogs util-linux mount xz-utils coreutils grep sed tar
 rsync procps jq iproute2
 ovmf qemu-system-x86 mtools"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: run as root to install:$missing" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends $missing
fi
