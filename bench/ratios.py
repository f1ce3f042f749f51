#!/usr/bin/env python3
"""Runs benchmark programs and prints each driver beside its streaming pass.

    python3 bench/ratios.py build/release/bench/drivers_bench build/release/bench/kernels_bench
    python3 bench/ratios.py build/release/bench/drivers_bench -- --benchmark_filter='ApplyGain'
    python3 bench/ratios.py --smoke build/release/bench/*_bench

Every benchmark "<name>/<args>" that has a streaming pass "<name>.stream/<args>" gives one row:
the driver's and the pass's bytes per second and driver / stream, the fraction of the memory
bandwidth bound the driver reaches. Arguments after "--" go to every program.

--smoke runs each program once on its smallest frame size with a minimal time, as CI does. Either
way the run fails when a program fails, runs no benchmark, or a benchmark reports an error (a failed
operation or an empty output is reported through SkipWithError).
"""
import json
import os
import re
import subprocess
import sys

SIZE = re.compile(r'/w:(\d+)/h:(\d+)/')


def run(program, extra, smoke):
    args = [program, '--benchmark_format=json'] + extra
    if smoke:
        listed = subprocess.run([program, '--benchmark_list_tests=true'], capture_output=True, text=True, check=True)
        sizes = {(int(m.group(1)), int(m.group(2))) for m in map(SIZE.search, listed.stdout.split()) if m}
        if sizes:
            w, h = min(sizes, key=lambda s: s[0] * s[1])
            args.append(f'--benchmark_filter=/w:{w}/h:{h}/')
        args.append('--benchmark_min_time=0.001')
    env = dict(os.environ, TRELVO_BENCH_SMOKE='1') if smoke else None
    done = subprocess.run(args, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f'{program} failed ({done.returncode})')
    if not done.stdout.strip():
        return []  # no benchmark matched
    return json.loads(done.stdout)['benchmarks']


def main(argv):
    smoke = '--smoke' in argv
    argv = [a for a in argv if a != '--smoke']
    extra = []
    if '--' in argv:
        extra = argv[argv.index('--') + 1:]
        argv = argv[:argv.index('--')]
    if not argv:
        raise SystemExit(__doc__)
    failed = []
    rows = []
    for program in argv:
        results = run(program, extra, smoke)
        if not results:
            failed.append(f'{program}: no benchmark ran')
        by_name = {}
        for b in results:
            if b.get('error_occurred'):
                failed.append(f"{program}: {b['name']}: {b.get('error_message', 'error')}")
            by_name[b['name']] = b
        for name, b in by_name.items():
            base, _, rest = name.partition('/')
            stream = by_name.get(f'{base}.stream/{rest}')
            if base.endswith('.stream') or stream is None:
                continue
            d, s = b.get('bytes_per_second', 0.0), stream.get('bytes_per_second', 0.0)
            rows.append((name, d / 1e9, s / 1e9, d / s if s else 0.0))
        print(f'{program}: {len(results)} benchmarks', file=sys.stderr)
    if rows:
        width = max(len(r[0]) for r in rows)
        print(f"{'benchmark':<{width}}  driver GB/s  stream GB/s  driver/stream")
        for name, d, s, ratio in rows:
            print(f'{name:<{width}}  {d:11.2f}  {s:11.2f}  {ratio:13.2f}')
    for f in failed:
        print(f'FAILED {f}', file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
