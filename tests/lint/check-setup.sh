#!/usr/bin/env bash
# The lint set-up's own test: it lists every product source the build compiles (and fails on
# one that no command compiles), and its checks report a known finding.
set -euo pipefail
build=$(realpath "${1:?build folder}")
cd "$(dirname "$0")/../.."
tidy=${CLANG_TIDY:-clang-tidy-19}

listed=$(bash scripts/lint.sh "$build" --list)
count=$(grep -c . <<<"$listed")
echo "lint lists $count product sources"
for folder in app/sessions app/security ssh-core/src platform/src; do
  grep -q "/$folder/" <<<"$listed" || { echo "no source of $folder is linted" >&2; exit 1; }
done

status=0
out=$("$tidy" --quiet tests/lint/finding.cpp -- -std=c++20 2>&1) || status=$?
if ((status == 0)) || ! grep -q 'bugprone-use-after-move' <<<"$out"; then
  printf '%s\n' "$out" >&2
  echo "the known finding in tests/lint/finding.cpp was not reported as an error" >&2
  exit 1
fi
echo "the known finding is reported"
