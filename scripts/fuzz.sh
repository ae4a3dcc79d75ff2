#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan, then runs each for
# FUZZ_TIME seconds, on FUZZ_PARALLEL processes at a time (a target built with WORKERS n
# takes n of them). New corpus entries, crash artifacts and logs stay in the build folder;
# the seeds in the tree are only read. FUZZ_TARGETS picks targets by name. A summary of
# executions and coverage ends up in <build>/fuzz-summary.txt.
set -euo pipefail
build=${1:-build-fuzz}
cd "$(dirname "$0")/.."
time=${FUZZ_TIME:-180}
parallel=${FUZZ_PARALLEL:-1}
only=${FUZZ_TARGETS:-}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVAN_PARTS=all -DKESTROVAN_WEB_DIST= -DKESTROVAN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j "${JOBS:-$(nproc)}"
build=$(cd "$build" && pwd)

mkdir -p "$build/corpus" "$build/artifacts" "$build/logs"
# A run allocates a few kilobytes and frees them at once: a 16 MB quarantine still holds
# every freed block for thousands of runs, where the default 256 MB cycled fresh pages
# through the cache, and handing free memory back to the system every few seconds only
# faulted it in again. Together they halved the time of a run under the sanitizers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A target on several processes: libFuzzer's jobs share the corpus folder and each writes
# fuzz-<job>.log in the folder it starts in, here <build>/logs/<name>/.
# Readers of JSON lines take inputs as long as the bridge's line and the JSON dictionary.
run_one() {
  local name=$1 binary=$2 seeds=$3 workers=$4 max_len=$5 dict=$6
  local flags=(-max_total_time="$time" -timeout=10 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-")
  ((max_len > 0)) && flags+=(-max_len="$max_len")
  [[ $dict != - ]] && flags+=(-dict="$dict")
  flags+=("$build/corpus/$name" "$seeds")
  local dir=$build/logs
  mkdir -p "$build/corpus/$name"
  rm -rf "$build/logs/$name" "$build/logs/$name.log"
  if ((workers > 1)); then
    dir=$build/logs/$name
    mkdir -p "$dir"
    flags=(-jobs="$workers" -workers="$workers" "${flags[@]}")
  fi
  if (cd "$dir" && "$binary" "${flags[@]}") >"$build/logs/$name.log" 2>&1; then
    echo "ok    $name"
  else
    echo "FAIL  $name (see $build/logs/$name.log)"
    return 1
  fi
}

failed=0
pids=()
slots=()
busy=0
while read -r name binary seeds workers max_len dict; do
  [[ -z $only || " $only " == *" $name "* ]] || continue
  workers=${workers:-1}
  max_len=${max_len:-0}
  dict=${dict:--}
  ((workers <= parallel)) || workers=$parallel
  while ((${#pids[@]} > 0 && busy + workers > parallel)); do
    wait "${pids[0]}" || failed=1
    busy=$((busy - slots[0]))
    pids=("${pids[@]:1}")
    slots=("${slots[@]:1}")
  done
  run_one "$name" "$binary" "$seeds" "$workers" "$max_len" "$dict" &
  pids+=($!)
  slots+=("$workers")
  busy=$((busy + workers))
done <"$build/fuzzers.txt"
for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" || failed=1; done

# Executions, speed and coverage of each run, from libFuzzer's final lines: summed over a
# target's processes, and the most coverage any of them reached.
total() {
  local key=$1
  shift
  grep -ho "stat::$key: *[0-9]*" "$@" | awk '{ sum += $2 } END { if (NR) print sum }'
}
{
  printf '%-20s %8s %14s %10s %8s %8s\n' target procs executions exec/s cov features
  while read -r name _; do
    logs=("$build/logs/$name.log")
    [[ -d $build/logs/$name ]] && logs=("$build/logs/$name"/fuzz-*.log)
    [[ -f ${logs[0]} ]] || continue
    workers=${#logs[@]}
    runs=$(total number_of_executed_units "${logs[@]}")
    speed=$(total average_exec_per_sec "${logs[@]}")
    cov=0 ft=0
    for log in "${logs[@]}"; do
      last=$(grep -E '^#[0-9]+' "$log" | tail -1)
      c=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || echo 0)
      f=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || echo 0)
      ((c > cov)) && cov=$c
      ((f > ft)) && ft=$f
    done
    printf '%-20s %8s %14s %10s %8s %8s\n' "$name" "$workers" "${runs:--}" "${speed:--}" "$cov" "$ft"
  done <"$build/fuzzers.txt"
} | tee "$build/fuzz-summary.txt"
exit $failed
