#!/bin/sh
# Runs every benchmark program of a build directory (it builds nothing) and
# prints, for each benchmark X that has a yardstick X_Baseline in the same
# program, both CPU times and the ratio X / X_Baseline measured in the same run.
# A new *_bench.cpp is picked up as it is; name yardsticks <name>_Baseline.
#
#   bench/run.sh [build-dir] [benchmark options, e.g. --benchmark_filter=SzHash]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
found=0
for prog in "$build"/bench/*_bench; do
    [ -x "$prog" ] || continue
    found=1
    echo "== $(basename "$prog")"
    printf '%-34s %14s %14s %8s\n' benchmark "cpu" "baseline cpu" ratio
    "$prog" --benchmark_format=csv "$@" 2>/dev/null | awk -F, '
        /^ratio / { verdict[++v] = $0; next }
        $1 == "name" || NF < 5 { next }
        # Of repetitions, the spread is no time.
        $1 ~ /_(stddev|cv)"?$/ { next }
        {
            n = $1; gsub(/"/, "", n)
            f = ($5 == "ns") ? 1 : ($5 == "us") ? 1e3 : ($5 == "ms") ? 1e6 : 1e9
            # A repeated benchmark is listed once, with its last repetition.
            if (!(n in cpu)) order[++k] = n
            cpu[n] = $4 * f
        }
        function show(ns) { return ns >= 1e6 ? sprintf("%.2f ms", ns / 1e6) : sprintf("%.1f us", ns / 1e3) }
        END {
            for (i = 1; i <= k; i++) {
                n = order[i]
                if (n ~ /_Baseline(\/|$)/) continue
                b = n "_Baseline"
                if (match(n, /\//)) b = substr(n, 1, RSTART - 1) "_Baseline" substr(n, RSTART)
                if (b in cpu && cpu[b] > 0)
                    printf "%-34s %14s %14s %8.2f\n", n, show(cpu[n]), show(cpu[b]), cpu[n] / cpu[b]
                else
                    printf "%-34s %14s\n", n, show(cpu[n])
            }
            # Programs that measure inside the appliance judge real time themselves.
            for (i = 1; i <= v; i++) print verdict[i]
        }'
done
if [ "$found" -eq 0 ]; then
    echo "run.sh: no benchmark programs in $build/bench (build with ZARN_BENCH=ON first)" >&2
    exit 1
fi
