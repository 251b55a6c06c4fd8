#!/bin/sh
# Runs every fuzz target (or the ones named) for SECONDS each (default 60),
# under ASan (leak checks on) and UBSan, built with clang's libFuzzer in build-fuzz/. New inputs
# go to build-fuzz/fuzz-out/<target>/corpus, crashes to build-fuzz/fuzz-out/<target>/.
# Without clang++ it says so and does nothing.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -eu
secs=${1:-60}
[ $# -gt 0 ] && shift
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
    echo "fuzz/run.sh: clang++ not found: fuzzing skipped"
    exit 0
fi
top=$(cd "$(dirname "$0")/.." && pwd)
b=${FUZZ_BUILD:-$top/build-fuzz}
targets=${*:-"fuzz_dai fuzz_dlpi fuzz_drvmsg fuzz_drvmsg_daemon fuzz_sscop fuzz_q2931 fuzz_config fuzz_line fuzz_files fuzz_ilmi fuzz_lane fuzz_clip fuzz_mpoa fuzz_mibagent"}
CC=clang CXX=clang++ cmake -S "$top" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATM_SANITIZE=ON -DATM_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$b" -j"${FUZZ_JOBS:-4}" --target $targets
rc=0
for t in $targets; do
    out=$b/fuzz-out/$t
    mkdir -p "$out/corpus"
    echo "== $t: $secs s"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$b/fuzz/$t" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$out/" \
        "$out/corpus" "$top/fuzz/corpus/$t" >"$out/log" 2>&1 || { rc=1; echo "$t: found a fault, see $out/log"; }
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$out/log" | tail -1 || true
done
exit $rc
