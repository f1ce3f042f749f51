#!/usr/bin/env bash
# Installs what is missing, checks the format of the changed files and the include edges, then builds
# and tests three times (optimised with a benchmark smoke pass, ASan+UBSan, ThreadSanitizer on the
# concurrent code), then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/format-check.sh
python3 scripts/check-includes.py
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-45}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"
# Every benchmark program once, on its smallest frame size with a minimal time: a benchmark that
# fails or reports an error fails the run.
python3 bench/ratios.py --smoke build/release/bench/*_bench

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELVO_SANITIZE=ON -DTRELVO_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure --no-tests=error -j "$jobs"

# ThreadSanitizer: the programs and the test suites of the code that runs on several threads.
# Add a program to TSAN_PROGRAMS and its suites to TSAN_SUITES to put more tests under it.
TSAN_PROGRAMS=(engine_kernels_tests engine_methods_tests engine_calibration_tests portable_tests filters_odml_tests generation_tests)
TSAN_SUITES='Concurrency|BandRoad|WorkerPool|PoolRegistry|PoolRegistryDeathTest|LaneDrivers|LaneAllocation|LaneEquivalence|SliceOfLane|ResolveLaneCount|DriverAllocation|GainLanes|GainFixture|ShadingFixture|PortableGainDriver|OdmlPipeline|OdmlLifecycle|OdmlClusters|DynamicGainMap|ClippingFinish|RegionMean|OffsetSource'
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELVO_TSAN=ON -DTRELVO_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target "${TSAN_PROGRAMS[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" -R "^($TSAN_SUITES)\."

# Fuzzing: clang + libFuzzer; a finding, a hang (10 s per input) or a missing target fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_FUZZ=ON
cmake --build build/fuzz -j "$jobs"
# The targets run side by side (one core each); each is judged by its own exit status.
targets=()
pids=()
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "fuzzing $name for ${FUZZ_SECONDS}s"
  "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$name-" "$corpus" > "build/fuzz/$name.log" 2>&1 &
  targets+=("$name")
  pids+=($!)
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi
failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$name:"; tail -n 3 "build/fuzz/$name.log"
  else
    tail -n 60 "build/fuzz/$name.log"; echo "fuzz target $name found a fault"; failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "all builds and tests passed"
