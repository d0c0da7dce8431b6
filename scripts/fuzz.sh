#!/bin/sh
# Runs every fuzz target of a build for a bounded time each, one target per
# core at a time. A target starts from its committed seeds
# (tests/fuzz/corpus/<target>/ or tests/firmware/fuzz/corpus/<target>/) and
# reads its dictionary (tests/fuzz/dict/<target>.dict or the firmware one)
# when there is one. Fails when any target finds a crash, leak or time-out.
#   scripts/fuzz.sh BUILD_DIR SECONDS JOBS
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# Reports name their frames where a symbolizer is installed.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer
fi

if [ "${1:-}" = --one ]; then
    target=$2 seconds=$3 work=$4
    name=$(basename "$target")
    corpus="$work/corpus/$name"
    mkdir -p "$corpus"
    set --
    for dir in "$root/tests/fuzz" "$root/tests/firmware/fuzz"; do
        [ -d "$dir/corpus/$name" ] && cp -R "$dir/corpus/$name/." "$corpus/"
        [ -f "$dir/dict/$name.dict" ] && set -- "-dict=$dir/dict/$name.dict"
    done
    # Crash inputs land beside the log, where the summary names them.
    if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name-" "$@" "$corpus" >"$work/$name.log" 2>&1; then
        echo 0 >"$work/$name.rc"
    else
        echo $? >"$work/$name.rc"
    fi
    exit 0
fi

build=$1 seconds=$2 jobs=$3
work="$(cd "$build" && pwd)/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
find "$build/tests/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort >"$work/targets"
[ -s "$work/targets" ] || { echo "fuzz: no targets in $build/tests/fuzz" >&2; exit 1; }
xargs -P "$jobs" -I{} "$0" --one {} "$seconds" "$work" <"$work/targets"

failed=0
while read -r target; do
    name=$(basename "$target")
    rc=$(cat "$work/$name.rc" 2>/dev/null || echo missing)
    stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$name.log" | tail -n 1 || true)
    echo "fuzz: $name ${seconds}s: ${stats:-no final stats} (exit $rc)"
    if [ "$rc" != 0 ]; then
        failed=1
        tail -n 40 "$work/$name.log"
    fi
done <"$work/targets"
exit "$failed"
