#!/usr/bin/env bash
# Start-up benchmark: median time from process start until the window is exposed (offscreen), and
# peak resident memory, of the program and of the floors (one empty Qt Widgets window of the same size,
# and the same window showing a line of text).
# Usage: bench/startup.sh [runs]   (builds a Release tree in build-bench first)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-21}"
BUILD="${KORVEX_BENCH_BUILD:-$ROOT/build-bench}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target bench-launch bench-floor-window bench-korvex-vat >/dev/null

DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
export QT_QPA_PLATFORM=offscreen KORVEX_DATA_DIR="$DATA"

program="$(find "$BUILD/bench" -maxdepth 1 -name bench-korvex-vat -type f)"
floor="$(find "$BUILD/bench" -maxdepth 1 -name bench-floor-window -type f)"
launch="$(find "$BUILD/bench" -maxdepth 1 -name bench-launch -type f)"
# The browser engine and the network library are loaded from modules when first needed.
if ldd "$program" | grep -qi webengine; then
    echo "korvex-vat links Qt WebEngine: it must not" >&2
    exit 1
fi
if ldd "$program" | grep -qi 'libQt6Network'; then
    echo "korvex-vat links Qt Network: it must not" >&2
    exit 1
fi

# One run of each first, to warm the file cache and create the database file.
"$launch" "$floor" >/dev/null
"$launch" "$program" >/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The three take turns, run by run, so that a change in the machine's load falls on all of them.
runs="$(for _ in $(seq "$RUNS"); do
    echo "floor $("$launch" "$floor")"
    echo "text $("$launch" "$floor" text)"
    echo "program $("$launch" "$program")"
done)"
floor_runs="$(awk '$1 == "floor" {print $2, $3}' <<<"$runs")"
text_runs="$(awk '$1 == "text" {print $2, $3}' <<<"$runs")"
program_runs="$(awk '$1 == "program" {print $2, $3}' <<<"$runs")"
floor_ms="$(cut -d' ' -f1 <<<"$floor_runs" | median)"
floor_kb="$(cut -d' ' -f2 <<<"$floor_runs" | median)"
text_ms="$(cut -d' ' -f1 <<<"$text_runs" | median)"
text_kb="$(cut -d' ' -f2 <<<"$text_runs" | median)"
program_ms="$(cut -d' ' -f1 <<<"$program_runs" | median)"
program_kb="$(cut -d' ' -f2 <<<"$program_runs" | median)"

printf '%-12s %10s %12s\n' "" "median ms" "peak RSS MB"
printf '%-12s %10.1f %12.1f\n' floor "$floor_ms" "$(awk -v k="$floor_kb" 'BEGIN{print k/1024}')"
printf '%-12s %10.1f %12.1f\n' "floor+text" "$text_ms" "$(awk -v k="$text_kb" 'BEGIN{print k/1024}')"
printf '%-12s %10.1f %12.1f\n' korvex-vat "$program_ms" "$(awk -v k="$program_kb" 'BEGIN{print k/1024}')"
awk -v p="$program_ms" -v f="$floor_ms" -v t="$text_ms" \
    'BEGIN{printf "time ratio: %.2f against the empty floor, %.2f against the floor with text (goal: at most 1.20); runs: '"$RUNS"'\n", p/f, p/t}'
