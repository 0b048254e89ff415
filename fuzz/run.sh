#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan and UBSan) and runs each for the given time:
#   fuzz/run.sh SECONDS [xlsx ods csv answers amount]   (all five when none is named)
# Targets run one after another, each in libFuzzer's fork mode, which goes on after a crash, a time-out
# or running out of memory, so that every target gets its time. What each found goes to
# build/fuzz/artifacts/<target>/, its log to build/fuzz/logs/<target>.log, the inputs it grew to
# build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/<target>/ are read, never written).
# Move a crash, once mended, to fuzz/crashes/<target>/: the tests replay it from then on.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:?usage: fuzz/run.sh SECONDS [target...]}"
shift
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(xlsx ods csv answers amount)
BUILD="${KORVEX_FUZZ_BUILD:-$ROOT/build/fuzz}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=ON -DKORVEX_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
nice cmake --build "$BUILD" -j2 --target "${TARGETS[@]/#/fuzz-}"

max_len() {
    case "$1" in
    xlsx | ods) echo 65536 ;;
    csv | answers) echo 16384 ;;
    amount) echo 128 ;;
    esac
}

for target in "${TARGETS[@]}"; do
    mkdir -p "$BUILD/corpus/$target" "$BUILD/artifacts/$target" "$BUILD/logs"
    echo "fuzz-$target: $SECONDS_EACH s, log $BUILD/logs/$target.log"
    # Leaks are not what these runs look for; a crash in orcus must not stop the others' search.
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        nice -n 10 "$BUILD/fuzz/fuzz-$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$target")" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target/" \
        "$BUILD/corpus/$target" "$ROOT/fuzz/corpus/$target" >"$BUILD/logs/$target.log" 2>&1 || true
    tail -n 3 "$BUILD/logs/$target.log"
    echo "fuzz-$target: $(find "$BUILD/artifacts/$target" -type f | wc -l) inputs kept in $BUILD/artifacts/$target"
done
