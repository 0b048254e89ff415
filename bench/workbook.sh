#!/usr/bin/env bash
# Workbook benchmark: a 1,000,000-cell .xlsx (a quarter formulas with cached results), and the same
# ledger saved by LibreOffice as .ods and as .csv, each read by
#   - the floor: unpacking the sheet's XML (.xlsx: the sheet part, .ods: content.xml) and nothing else,
#     or, for .csv, reading the file,
#   - orcus alone (.xlsx only): orcus's own xlsx import through an import interface that keeps nothing
#     (what reading through that import would cost at the least; the program parses the sheet parts
#     with orcus's XML parser instead),
#   - korvex-workbook-bench: Workbook::load and every cell's value as text, read as the program reads
#     it (in a child process that hands the cell store back through a pipe), and in the process itself
#     (--in-process), which shows what the child costs,
#   - libreoffice --headless --convert-to csv,
#   - gnumeric's ssconvert to csv,
# each RUNS times in the same run; wall time, processor time (user + system; steadier than wall time
# on a busy machine) and peak resident memory per run, and what each read. LibreOffice
# (libreoffice-calc-nogui) and gnumeric (ssconvert) must be installed: scripts/setup bench installs them.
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

run() { # label command... ; prints one line per run: wall and processor seconds, peak memory
    local label="$1"
    shift
    for i in $(seq "$RUNS"); do
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >"$WORK/out" 2>"$WORK/err" || {
            echo "$label failed:" >&2
            cat "$WORK/err" >&2
            return 1
        }
        read -r secs user sys kb <"$WORK/time"
        printf '%-14s run %d: wall %6.2f s  cpu %6.2f s  peak %7.1f MB\n' "$label" "$i" "$secs" \
            "$(echo "$user + $sys" | bc -l)" "$(echo "$kb / 1024" | bc -l)"
    done
}

LO=(libreoffice -env:UserInstallation="file://$WORK/lo-profile" --headless)
"${LO[@]}" --convert-to ods --outdir "$WORK" "$BOOK" >/dev/null 2>&1
"${LO[@]}" --convert-to csv --outdir "$WORK" "$BOOK" >/dev/null 2>&1
ODS="$WORK/million.ods"
CSV="$WORK/million.csv"
echo "ods:           $(du -k "$ODS" | cut -f1) kB, content.xml $(unzip -p "$ODS" content.xml | wc -c) bytes"
echo "csv:           $(du -k "$CSV" | cut -f1) kB"

# One format: its floor, the program's reader, LibreOffice and ssconvert converting it to csv.
bench_format() { # label file floor-command
    local label="$1" file="$2" floor="$3" base
    base="$(basename "$file")"
    echo "--- $label"
    echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
    run "floor" sh -c "$floor"
    if [ "$label" = xlsx ]; then
        run "orcus alone" "$orcus_floor" "$file"
        echo "orcus alone:   $(head -1 "$WORK/out")"
    fi
    run "korvex" "$bench" "$file"
    echo "korvex read:   $(head -1 "$WORK/out")   ($(tail -1 "$WORK/out"))"
    run "korvex in-proc" "$bench" --in-process "$file"
    echo "in-process:    $(head -1 "$WORK/out")   ($(tail -1 "$WORK/out"))"
    mkdir -p "$WORK/lo-$label"
    run "libreoffice" "${LO[@]}" --convert-to csv --outdir "$WORK/lo-$label" "$file"
    echo "libreoffice:   $(csv_sum "$WORK/lo-$label/${base%.*}.csv")"
    run "ssconvert" ssconvert "$file" "$WORK/gnumeric-$label.csv"
    echo "ssconvert:     $(csv_sum "$WORK/gnumeric-$label.csv")"
}

bench_format xlsx "$BOOK" "unzip -p '$BOOK' xl/worksheets/sheet1.xml >/dev/null"
bench_format ods "$ODS" "unzip -p '$ODS' content.xml >/dev/null"
bench_format csv "$CSV" "cat '$CSV' >/dev/null"
echo "load average:  $(cut -d' ' -f1-3 /proc/loadavg)"
