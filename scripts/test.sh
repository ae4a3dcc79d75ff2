#!/usr/bin/env bash
# Runs every test: C++ unit tests and integration tests (real peers) in parallel, the
# front end's type check, lint and unit tests, then the end-to-end tests of the real
# application.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each tier's wall time, printed as it ends, so slow tiers show in every run's log.
started=$SECONDS
tier() {
  local now=$SECONDS
  [[ -z ${tier_name:-} ]] || echo "== $tier_name: $((now - tier_start)) s"
  tier_name=$1 tier_start=$now
  [[ -z $tier_name ]] || echo "== $tier_name"
}
trap '[[ -z ${tier_name:-} ]] || echo "== $tier_name: stopped after $((SECONDS - tier_start)) s"' EXIT

# The longest test takes seconds; one that hangs (a prompt nobody answers, say) fails at this
# bound instead of holding the whole run.
hung_after=600

tier "C++ unit tests"
ctest --test-dir "$build" -L unit -j "$jobs" --timeout "$hung_after" --output-on-failure --no-tests=ignore

tier "C++ integration tests"
# Each test makes what it uses for itself (ports, folders, accounts, namespaces), and most
# of their time is waiting on a peer.
ctest --test-dir "$build" -LE 'unit|e2e' -j "$jobs" --timeout "$hung_after" --output-on-failure --no-tests=ignore

tier "Front-end tests"
(cd web && npx tsc --noEmit && npx tsc -p tsconfig.core.json && npx eslint src && npx vitest run)

if [[ -d tests/e2e ]] && compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  tier "End-to-end tests"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node --test --test-concurrency=1 tests/e2e/
fi
tier ""
trap - EXIT
echo "== all tiers: $((SECONDS - started)) s"
