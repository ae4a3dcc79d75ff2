#!/usr/bin/env bash
# Builds the tree with sanitizers in a folder of its own and runs tests under them.
#   address: ASan + UBSan over the C++ unit and integration tests.
#   thread:  TSan over the runtime, the session registry and pumps, the SSH engine against
#            sshd and the tunnel against wireguard-go.
# Only documented false positives of libraries we do not build are suppressed
# (scripts/sanitizers/). Logs go to <build>/logs.
set -euo pipefail
kind=${1:?address or thread}
build=${2:-build-$kind}
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_PARTS=all \
  -DKESTROVAN_WEB_DIST= -DKESTROVAN_SANITIZE="$kind" >/dev/null
mkdir -p "$build/logs"

failed=0
run() {
  local name=$1
  shift
  echo "== $name"
  if "$@" >"$build/logs/$name.log" 2>&1; then
    echo "ok"
  else
    echo "FAILED (see $build/logs/$name.log)"
    grep -E 'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error' \
      "$build/logs/$name.log" | sort | uniq -c | head -20 || true
    failed=1
  fi
}

case $kind in
  address)
    cmake --build "$build" -j "$jobs"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
    export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run unit ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure --no-tests=ignore
    run integration ctest --test-dir "$build" -LE 'unit|e2e' --output-on-failure --no-tests=ignore
    ;;
  thread)
    cmake --build "$build" -j "$jobs" --target support_tests app_tests app_sshd_tests \
      ssh_integration_tests wireguard_interop_tests tunnel_ssh_tests
    export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1"
    # Without address-space randomisation: kernels with many random mmap bits place
    # mappings where ThreadSanitizer's shadow memory must go.
    norandom=(setarch "$(uname -m)" -R)
    run runtime "${norandom[@]}" "$build/support/support_tests"
    # The registry, the event pump (also across a move between windows) and connecting.
    run registry "${norandom[@]}" "$build/app/app_tests" \
      --gtest_filter='Registry*:SessionCommands*:Handover*:Connect*'
    run sessions_sshd "${norandom[@]}" "$build/app/app_sshd_tests"
    run ssh_engine "${norandom[@]}" "$build/ssh-core/ssh_integration_tests"
    run wireguard_interop "${norandom[@]}" "$build/wireguard/wireguard_interop_tests"
    run tunnel "${norandom[@]}" "$build/tunnel-ssh/tunnel_ssh_tests"
    ;;
  *)
    echo "address or thread" >&2
    exit 2
    ;;
esac
exit $failed
