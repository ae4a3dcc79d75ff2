#!/usr/bin/env bash
# Runs the benchmarks that exist in this build and prints their figures.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
for bench in "$build"/platform/platform_bench "$build"/vault/vault_bench "$build"/ssh-core/ssh_bench \
             "$build"/ssh-core/ssh_session_bench \
             "$build"/wireguard/wireguard_bench "$build"/tunnel-ssh/ssh_tunnel_bench; do
  if [[ -x $bench ]]; then
    echo "== $(basename "$bench")"
    "$bench"
  fi
done

# The terminal tab in the real application, against a test sshd (needs root, Xvfb and
# WebKitWebDriver; skips itself otherwise).
if [[ -x $build/app/kestrovan ]]; then
  echo "== terminal tab (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/terminal.bench.mjs
  echo "== an idle terminal tab against a bare page (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/idle.bench.mjs
  echo "== starting, cold and warm, against a bare WebKitGTK window (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/startup.bench.mjs
  echo "== memory of 64 idle sessions (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/idle-sessions.bench.mjs
  echo "== moving a live tab between windows (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/tab-move.bench.mjs
  echo "== from the connect to the first prompt on screen, against ssh -tt in xterm (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/connect.bench.mjs
  echo "== agents polling open_kestrovan (end to end)"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/e2e/bench/agent-calls.bench.mjs
fi
