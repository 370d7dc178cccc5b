#!/usr/bin/env bash
# Times reading one workbook of 100,000 rows x 8 columns (mixed text and numbers), every cell's
# value read, with our reader (the benchmark BM_WorkbookRead/100000) and with python3-openpyxl in
# read-only mode, on one core (both pinned to core 0 with taskset) and on all cores, the same
# file throughout. Prints the figures, then the two ratios as
#   one core: N.Nx
#   all cores: N.Nx
# and exits 1 when ours is not at least 10x faster on one core and 25x on all cores.
#   bench/compare_openpyxl.sh [openpyxl runs per mode, default 2]
# BUILD_DIR names the build folder (default: build/ at the project's root).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${1:-2}"
BENCH="$BUILD_DIR/bin/torva_bench"

if [[ ! -x "$BENCH" ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" --target torva_bench
fi
if ! command -v taskset >/dev/null; then
  echo "taskset is missing (Debian: apt-get install util-linux)" >&2
  exit 2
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

# Ours: the first run writes the file, every run reads it as it stands.
ours() {
  TORVA_BENCH_WORKBOOK="$FILE" "$@" "$BENCH" --benchmark_filter='^BM_WorkbookRead/100000' \
    --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null
}
ours env >"$WORK/ours_all.json"
ours taskset -c 0 >"$WORK/ours_one.json"

openpyxl() {
  "$@" "$PYTHON" - "$FILE" "$RUNS" <<'PY'
import sys, time
import openpyxl

path, runs = sys.argv[1], int(sys.argv[2])
best = None
for _ in range(runs):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    cells = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        for value in row:
            cells += 1
    wb.close()
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best, cells)
PY
}
read -r PY_ONE CELLS_ONE < <(openpyxl taskset -c 0)
read -r PY_ALL CELLS_ALL < <(openpyxl env)

"$PYTHON" - "$FILE" "$WORK/ours_one.json" "$WORK/ours_all.json" "$PY_ONE" "$PY_ALL" "$CELLS_ALL" "$RUNS" <<'PY'
import json, os, sys

path, one_json, all_json = sys.argv[1:4]
py_one, py_all, cells, runs = float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def best(json_path):
    runs = [b for b in json.load(open(json_path))["benchmarks"] if b.get("run_type") == "iteration"]
    fastest = min(runs, key=lambda b: b["real_time"])
    return fastest["real_time"] * scale[fastest["time_unit"]], fastest.get("cpu_all_threads_s", 0.0)

ours_one, _ = best(one_json)
ours_all, cpu_all = best(all_json)
print(f"file: {os.path.getsize(path) / 1e6:.1f} MB, {cells} cells incl. header, {os.cpu_count()} cores")
print(f"our reader, one core  (best of 5)          : {ours_one * 1000:8.0f} ms")
print(f"our reader, all cores (best of 5)          : {ours_all * 1000:8.0f} ms  ({cpu_all * 1000:.0f} ms CPU on all threads)")
print(f"openpyxl read_only, one core  (best of {runs}) : {py_one * 1000:8.0f} ms")
print(f"openpyxl read_only, all cores (best of {runs}) : {py_all * 1000:8.0f} ms")
one, every = py_one / ours_one, py_all / ours_all
print(f"one core: {one:.1f}x")
print(f"all cores: {every:.1f}x")
ok = one >= 10 and every >= 25
print("targets (>= 10x on one core, >= 25x on all cores):", "met" if ok else "NOT met")
sys.exit(0 if ok else 1)
PY
