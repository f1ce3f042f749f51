#!/usr/bin/env bash
# Compares the correction figure of `fpdhost calibrate` (PushImage to its delivery, the host's buffers
# reused, mask 0x150000) with bench/engine_bench's Chain at the same size (3072 x 3072, the default
# lanes), the same product and host parameters (product 29, factory-template flags 322 = 1) and the
# same chain (three gain points, clipping on), several runs each, and reports both
# with their spread and the ratio; exits 1 when they differ by more than a factor of 1.5. A benchmark
# check, not part of CI: each calibration of a 3072 x 3072 panel takes half a minute or more.
#
#   bash scripts/frame-rate-check.sh [--runs N] [--build DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
build=$root/build/release
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "frame-rate-check.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done
fpdhost=$build/bin/fpdhost
bench=$build/bench/engine_bench
[ -x "$fpdhost" ] && [ -x "$bench" ] || { echo "frame-rate-check.sh: build fpdhost and engine_bench in $build" >&2; exit 2; }

work=$(mktemp -d /tmp/frame-rate-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The engine configuration of the benchmark's chain: three gain points and clipping on.
cat >"$work/calib.ini" <<'INI'
[offset]
Cfg_Base=100
Cfg_PreOffsetTotalFrames=4
[gain]
Cfg_MaxGainPoints=3
Cfg_MaxGainFramesInPoint=4
[ghost]
Cfg_EnableGhost=0
[clipping]
Cfg_EnableClipping=1
Cfg_ClippingValue=16000
[else]
Cfg_EnableUpdateIni=0
Cfg_MinIdleTimeBeforeGenTempl=0
[od-ml]
Cfg_EnableOdml=0
[defect]
Cfg_DoseCount=4
Cfg_FramesOfHighestDose=4
INI

# The host: a whole calibration per run on the same work directory (calib.ini is kept).
host_ms=()
for ((k = 0; k < runs; ++k)); do
    "$fpdhost" calibrate --workdir "$work" --size 3072x3072 --frames 4 --product 29 --param 322=1 \
        >"$work/run.txt" 2>&1 || true
    ms=$(sed -n 's/^  correction: *\([0-9.]*\) ms per frame.*/\1/p' "$work/run.txt")
    [ -n "$ms" ] || { cat "$work/run.txt" >&2; echo "frame-rate-check.sh: no correction figure" >&2; exit 1; }
    host_ms+=("$ms")
done

bench_ms=$("$bench" --benchmark_filter='^Chain/w:3072/h:3072/auto:0/' --benchmark_repetitions="$runs" \
    --benchmark_format=csv 2>/dev/null | grep -E '^"Chain/w:3072/h:3072/auto:0/real_time",' |
    cut -d, -f3 | tr '\n' ' ')

python3 - "${host_ms[*]}" "$bench_ms" <<'PY'
import statistics, sys
host = [float(v) for v in sys.argv[1].split()]
bench = [float(v) for v in sys.argv[2].split()]
def show(name, values):
    print(f"{name}: median {statistics.median(values):.2f} ms per frame, min {min(values):.2f}, max {max(values):.2f} over {len(values)} runs")
show("fpdhost calibrate (PushImage to delivery)", host)
show("engine_bench Chain w:3072 h:3072       ", bench)
ratio = statistics.median(host) / statistics.median(bench)
print(f"host / bench: {ratio:.2f} (within a factor of 1.5: {'yes' if 1 / 1.5 <= ratio <= 1.5 else 'NO'})")
sys.exit(0 if 1 / 1.5 <= ratio <= 1.5 else 1)
PY
