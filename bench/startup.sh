#!/usr/bin/env bash
# Start-up benchmark: median time from process start until the window is exposed, and peak resident
# memory, of the program and of the floors (one empty Qt Widgets window of the same size, and the same
# window showing a line of text). Measured two ways: offscreen, and on an X display (Xvfb) inside a
# D-Bus session, as on a desktop, where the window is exposed once the X server has mapped it.
# Usage: bench/startup.sh [runs] [offscreen|display|both]   (builds a Release tree in build-bench first)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-21}"
WAYS="${2:-both}"
BUILD="${KORVEX_BENCH_BUILD:-$ROOT/build-bench}"
program="$BUILD/bench/bench-korvex-vat"
floor="$BUILD/bench/bench-floor-window"
launch="$BUILD/bench/bench-launch"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# One table for the environment this is run in: the three take turns, run by run, so that a change in
# the machine's load falls on all of them.
measure() {
    local way="$1" runs floor_runs text_runs program_runs
    # One run of each first, to warm the file cache and create the database file.
    "$launch" "$floor" >/dev/null 2>&1
    "$launch" "$program" >/dev/null 2>&1
    # The offscreen platform's warning about size hints is not the program's.
    runs="$(for _ in $(seq "$RUNS"); do
        echo "floor $("$launch" "$floor")"
        echo "text $("$launch" "$floor" text)"
        echo "program $("$launch" "$program")"
    done 2> >(grep -v 'propagateSizeHints' >&2))"
    floor_runs="$(awk '$1 == "floor" {print $2, $3}' <<<"$runs")"
    text_runs="$(awk '$1 == "text" {print $2, $3}' <<<"$runs")"
    program_runs="$(awk '$1 == "program" {print $2, $3}' <<<"$runs")"
    local floor_ms floor_kb text_ms text_kb program_ms program_kb
    floor_ms="$(cut -d' ' -f1 <<<"$floor_runs" | median)"
    floor_kb="$(cut -d' ' -f2 <<<"$floor_runs" | median)"
    text_ms="$(cut -d' ' -f1 <<<"$text_runs" | median)"
    text_kb="$(cut -d' ' -f2 <<<"$text_runs" | median)"
    program_ms="$(cut -d' ' -f1 <<<"$program_runs" | median)"
    program_kb="$(cut -d' ' -f2 <<<"$program_runs" | median)"

    echo "$way:"
    printf '%-12s %10s %12s\n' "" "median ms" "peak RSS MB"
    printf '%-12s %10.1f %12.1f\n' floor "$floor_ms" "$(awk -v k="$floor_kb" 'BEGIN{print k/1024}')"
    printf '%-12s %10.1f %12.1f\n' "floor+text" "$text_ms" "$(awk -v k="$text_kb" 'BEGIN{print k/1024}')"
    printf '%-12s %10.1f %12.1f\n' korvex-vat "$program_ms" "$(awk -v k="$program_kb" 'BEGIN{print k/1024}')"
    awk -v p="$program_ms" -v f="$floor_ms" -v t="$text_ms" \
        'BEGIN{printf "time ratio: %.2f against the empty floor, %.2f against the floor with text (goal: at most 1.20); runs: '"$RUNS"'\n", p/f, p/t}'
}

# Inside the D-Bus session of the display measurement.
if [ "${KORVEX_STARTUP_WAY:-}" = display ]; then
    measure "X display (Xvfb) with a session bus"
    exit 0
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target bench-launch bench-floor-window bench-korvex-vat >/dev/null
# The browser engine, the network library and the graphics driver are loaded when first needed.
if ldd "$program" | grep -qi webengine; then
    echo "korvex-vat links Qt WebEngine: it must not" >&2
    exit 1
fi
if ldd "$program" | grep -qi 'libQt6Network'; then
    echo "korvex-vat links Qt Network: it must not" >&2
    exit 1
fi

DATA="$(mktemp -d)"
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    rm -rf "$DATA"
}
trap cleanup EXIT
export KORVEX_DATA_DIR="$DATA/data" XDG_RUNTIME_DIR="$DATA/runtime"
mkdir -p "$KORVEX_DATA_DIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"

if [ "$WAYS" = offscreen ] || [ "$WAYS" = both ]; then
    # No session bus offscreen, so no secret store: the answer a user gives once is given beforehand.
    printf '[secrets]\nkeepInDataFile=true\n' >"$KORVEX_DATA_DIR/korvex-vat.ini"
    QT_QPA_PLATFORM=offscreen measure offscreen
    rm -f "$KORVEX_DATA_DIR/korvex-vat.ini"
fi
if [ "$WAYS" = display ] || [ "$WAYS" = both ]; then
    for tool in Xvfb dbus-run-session; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup bench installs it)" >&2; exit 1; }
    done
    # Xvfb picks a free display and writes its number to the file descriptor given.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 3>"$DATA/display" &
    XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$DATA/display" ] && break; sleep 0.1; done
    [ -s "$DATA/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    # A signed-in desktop: a session bus with the secret store unlocked on it.
    DISPLAY=":$(tr -d '\n' <"$DATA/display")" QT_QPA_PLATFORM=xcb KORVEX_STARTUP_WAY=display \
        sh "$ROOT/tests/support/with_keyring.sh" "$0" "$RUNS" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
