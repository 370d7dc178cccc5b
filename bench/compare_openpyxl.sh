#!/usr/bin/env bash
# Times reading one workbook of 100,000 rows x 8 columns (mixed text and numbers) with our reader
# (the benchmark BM_WorkbookRead/100000) and with python3-openpyxl, in read-only mode (what a
# user would pick for reading) and in normal mode. Prints the figures and the ratios; exits 1 when
# our read is not at least 10x faster than openpyxl's read-only mode.
#   bench/compare_openpyxl.sh [openpyxl runs, default 2]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${1:-2}"
BENCH="$BUILD_DIR/bin/torva_bench"

if [[ ! -x "$BENCH" ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" --target torva_bench
fi

PYTHON=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c "import openpyxl" 2>/dev/null; then
    PYTHON="$candidate"
    break
  fi
done
if [[ -z "$PYTHON" ]]; then
  echo "python3 with openpyxl is missing (Debian: apt-get install python3-openpyxl)" >&2
  exit 2
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
FILE="$WORK/workbook_100000x8.xlsx"

# Ours: the benchmark writes the file once, then times reading it.
TORVA_BENCH_WORKBOOK="$FILE" "$BENCH" --benchmark_filter='^BM_WorkbookRead/100000$' \
  --benchmark_repetitions=3 --benchmark_format=json >"$WORK/ours.json" 2>/dev/null

"$PYTHON" - "$FILE" "$WORK/ours.json" "$RUNS" <<'PY'
import json, os, sys, time
import openpyxl

path, ours_json, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
bench = json.load(open(ours_json))
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
ours = min(b["real_time"] * scale[b["time_unit"]] for b in bench["benchmarks"] if b.get("run_type") == "iteration")

def read(read_only):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=read_only)
    rows = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))
    if read_only:
        wb.close()
    return time.perf_counter() - start, rows

ro = min(read(True) for _ in range(runs))
full = read(False)
print(f"file: {os.path.getsize(path) / 1e6:.1f} MB, {ro[1]} rows incl. header, {os.cpu_count()} cores")
print(f"our reader (best of 3)          : {ours * 1000:8.0f} ms")
print(f"openpyxl read_only (best of {runs})  : {ro[0] * 1000:8.0f} ms   -> ours is {ro[0] / ours:5.1f}x faster")
print(f"openpyxl normal mode (1 run)    : {full[0] * 1000:8.0f} ms   -> ours is {full[0] / ours:5.1f}x faster")
ok = ro[0] / ours >= 10
print("target (>= 10x faster than read_only):", "met" if ok else "NOT met")
sys.exit(0 if ok else 1)
PY
