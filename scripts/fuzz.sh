#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan, then runs each for
# FUZZ_TIME seconds (FUZZ_PARALLEL at a time). New corpus entries, crash artifacts and logs
# stay in the build folder; the seeds in the tree are only read. FUZZ_TARGETS picks targets
# by name. A summary of executions and coverage ends up in <build>/fuzz-summary.txt.
set -euo pipefail
build=${1:-build-fuzz}
cd "$(dirname "$0")/.."
time=${FUZZ_TIME:-180}
parallel=${FUZZ_PARALLEL:-1}
only=${FUZZ_TARGETS:-}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVAN_PARTS=all -DKESTROVAN_WEB_DIST= -DKESTROVAN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j "${JOBS:-$(nproc)}"

mkdir -p "$build/corpus" "$build/artifacts" "$build/logs"
# A run allocates a few kilobytes and frees them at once: a 16 MB quarantine still holds
# every freed block for thousands of runs, where the default 256 MB cycled fresh pages
# through the cache, and handing free memory back to the system every few seconds only
# faulted it in again. Together they halved the time of a run under the sanitizers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 binary=$2 seeds=$3
  mkdir -p "$build/corpus/$name"
  if "$binary" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$seeds" \
      >"$build/logs/$name.log" 2>&1; then
    echo "ok    $name"
  else
    echo "FAIL  $name (see $build/logs/$name.log)"
    return 1
  fi
}

failed=0
pids=()
while read -r name binary seeds; do
  [[ -z $only || " $only " == *" $name "* ]] || continue
  run_one "$name" "$binary" "$seeds" &
  pids+=($!)
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done <"$build/fuzzers.txt"
for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" || failed=1; done

# Executions, speed and coverage of each run, from libFuzzer's final lines.
{
  printf '%-20s %14s %10s %8s %8s\n' target executions exec/s cov features
  while read -r name _ _; do
    log=$build/logs/$name.log
    [[ -f $log ]] || continue
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
    printf '%-20s %14s %10s %8s %8s\n' "$name" "${runs:--}" "${speed:--}" "${cov:--}" "${ft:--}"
  done <"$build/fuzzers.txt"
} | tee "$build/fuzz-summary.txt"
exit $failed
