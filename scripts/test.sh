#!/usr/bin/env bash
# Runs every test: C++ unit tests in parallel, integration tests (real peers) one at a
# time, the front end's type check, lint and unit tests, then the end-to-end tests of
# the real application.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== C++ unit tests"
ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure --no-tests=ignore

echo "== C++ integration tests"
ctest --test-dir "$build" -LE 'unit|e2e' --output-on-failure --no-tests=ignore

echo "== Front-end tests"
(cd web && npx tsc --noEmit && npx tsc -p tsconfig.core.json && npx eslint src && npx vitest run)

if [[ -d tests/e2e ]] && compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  echo "== End-to-end tests"
  KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node --test --test-concurrency=1 tests/e2e/
fi
