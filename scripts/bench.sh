#!/usr/bin/env bash
# Runs the benchmarks that exist in this build and prints their figures.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
for bench in "$build"/platform/platform_bench "$build"/vault/vault_bench "$build"/ssh-core/ssh_bench \
             "$build"/wireguard/wireguard_bench; do
  if [[ -x $bench ]]; then
    echo "== $(basename "$bench")"
    "$bench"
  fi
done
