#!/usr/bin/env bash
# Workbook benchmark: a 1,000,000-cell .xlsx (a quarter formulas with cached results), and the same
# ledger saved by LibreOffice as .ods and as .csv, each read by
#   - the floor: unpacking the sheet's XML (.xlsx: the sheet part, .ods: content.xml) and nothing else,
#     or, for .csv, reading the file,
#   - orcus alone (.xlsx only): orcus's own xlsx import through an import interface that keeps nothing
#     (what reading through that import would cost at the least; the program parses the sheet parts
#     with orcus's XML parser instead),
#   - korvex-workbook-bench: Workbook::load and every cell's value as text, read as the program reads
#     it (in a child process that hands the cell store back through a shared file), and in the process
#     itself (--in-process), which shows what the child costs,
#   - libreoffice --headless --convert-to csv,
#   - gnumeric's ssconvert to csv,
# each once a round for RUNS rounds; wall time, processor time (user + system; steadier than wall time
# on a busy machine) and peak resident memory per run, what each read, and each one's median wall time
# over its floor's (the ratio the readers are held to: .xlsx at most 2.5, .ods at most 2, on an idle
# machine) beside its median processor time over the floor's. LibreOffice (libreoffice-calc-nogui) and gnumeric (ssconvert) must be installed:
# scripts/setup bench installs them.
# Usage: bench/workbook.sh [runs] [rows]   (builds a Release tree in build-bench first)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-3}"
ROWS="${2:-125000}"
BUILD="${KORVEX_BENCH_BUILD:-$ROOT/build-bench}"

"$ROOT/scripts/setup" bench
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target korvex-workbook-bench korvex-orcus-floor >/dev/null
bench="$(find "$BUILD/bench" -maxdepth 1 -name korvex-workbook-bench -type f)"
orcus_floor="$(find "$BUILD/bench" -maxdepth 1 -name korvex-orcus-floor -type f)"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
BOOK="$WORK/million.xlsx"
echo "generator:     $(python3 "$ROOT/bench/make_workbook.py" "$BOOK" "$ROWS")"
echo "file:          $(du -k "$BOOK" | cut -f1) kB, sheet XML $(unzip -p "$BOOK" xl/worksheets/sheet1.xml | wc -c) bytes"

# Sum and count of a CSV's cells, to show that every reader saw the same values.
csv_sum() {
    python3 - "$1" <<'PY'
import csv, sys
from decimal import Decimal, InvalidOperation
cells, total = 0, Decimal(0)
with open(sys.argv[1], newline="") as f:
    for row in csv.reader(f):
        for v in row:
            if v == "":
                continue
            cells += 1
            try:
                total += Decimal(v)
            except InvalidOperation:
                pass
print("cells=%d numeric_sum=%.2f" % (cells, total))
PY
}

run() { # label command... ; one run: wall and processor seconds, peak memory; the wall time is kept
    local label="$1"
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >"$WORK/out-$label" 2>"$WORK/err" || {
        echo "$label failed:" >&2
        cat "$WORK/err" >&2
        return 1
    }
    read -r secs user sys kb <"$WORK/time"
    echo "$secs" >>"$WORK/wall-$label"
    awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", u + s }' >>"$WORK/cpu-$label"
    printf '%-14s wall %6.2f s  cpu %6.2f s  peak %7.1f MB\n' "$label" "$secs" \
        "$(echo "$user + $sys" | bc -l)" "$(echo "$kb / 1024" | bc -l)"
}

median() { # label [wall|cpu]: the median of its wall (or processor) times
    sort -g "$WORK/${2:-wall}-$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

over() { # a b: a/b as a ratio, or "-" where b is too small to divide by (cat's processor time)
    awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.005) print "    -"; else printf "%5.2fx", a / b }'
}

ratios() { # floor-label label... : each one's median wall time over the floor's, and the same of processor time
    local floor floorCpu
    floor="$(median "$1")"
    floorCpu="$(median "$1" cpu)"
    shift
    echo "median wall time over the floor's ($floor s), and processor time over the floor's ($floorCpu s), $RUNS interleaved runs:"
    for label in "$@"; do
        [ -s "$WORK/wall-$label" ] || continue
        printf '  %-14s wall %6.2f s  %s   cpu %6.2f s  %s\n' "$label" "$(median "$label")" \
            "$(over "$(median "$label")" "$floor")" "$(median "$label" cpu)" \
            "$(over "$(median "$label" cpu)" "$floorCpu")"
    done
}

LO=(libreoffice -env:UserInstallation="file://$WORK/lo-profile" --headless)
"${LO[@]}" --convert-to ods --outdir "$WORK" "$BOOK" >/dev/null 2>&1
"${LO[@]}" --convert-to csv --outdir "$WORK" "$BOOK" >/dev/null 2>&1
ODS="$WORK/million.ods"
CSV="$WORK/million.csv"
echo "ods:           $(du -k "$ODS" | cut -f1) kB, content.xml $(unzip -p "$ODS" content.xml | wc -c) bytes"
echo "csv:           $(du -k "$CSV" | cut -f1) kB"

# One format: its floor, the program's reader, LibreOffice and ssconvert converting it to csv, each
# once a round, RUNS rounds (interleaved, so that a change in the machine's load falls on all alike).
bench_format() { # label file floor-command
    local label="$1" file="$2" floor="$3" base
    base="$(basename "$file")"
    echo "--- $label"
    echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f "$WORK"/wall-* "$WORK"/cpu-*
    mkdir -p "$WORK/lo-$label"
    for i in $(seq "$RUNS"); do
        echo "round $i"
        run "floor" sh -c "$floor"
        if [ "$label" = xlsx ]; then
            run "orcus-alone" "$orcus_floor" "$file"
        fi
        run "korvex" "$bench" "$file"
        run "korvex-in-proc" "$bench" --in-process "$file"
        run "libreoffice" "${LO[@]}" --convert-to csv --outdir "$WORK/lo-$label" "$file"
        run "ssconvert" ssconvert "$file" "$WORK/gnumeric-$label.csv"
    done
    [ "$label" = xlsx ] && echo "orcus alone:   $(head -1 "$WORK/out-orcus-alone")"
    echo "korvex read:   $(head -1 "$WORK/out-korvex")   ($(tail -1 "$WORK/out-korvex"))"
    echo "in-process:    $(head -1 "$WORK/out-korvex-in-proc")   ($(tail -1 "$WORK/out-korvex-in-proc"))"
    echo "libreoffice:   $(csv_sum "$WORK/lo-$label/${base%.*}.csv")"
    echo "ssconvert:     $(csv_sum "$WORK/gnumeric-$label.csv")"
    echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
    ratios floor korvex korvex-in-proc orcus-alone libreoffice ssconvert
}

bench_format xlsx "$BOOK" "unzip -p '$BOOK' xl/worksheets/sheet1.xml >/dev/null"
bench_format ods "$ODS" "unzip -p '$ODS' content.xml >/dev/null"
bench_format csv "$CSV" "cat '$CSV' >/dev/null"
echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
