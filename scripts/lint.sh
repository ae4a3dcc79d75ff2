#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over our own C and C++ sources, the way the
# build compiles them (build/compile_commands.json). Tests, benchmarks, fuzz targets
# and generated files are left out; headers are checked through the sources that
# include them. Any finding fails the run.
set -euo pipefail
build=${1:-build}
jobs=${JOBS:-$(nproc)}
# Debian 12's default clang-tidy (14) cannot read C++20 lambdas that capture
# structured bindings; 19 can.
tidy=${CLANG_TIDY:-clang-tidy-19}
cd "$(dirname "$0")/.."
root=$PWD

if [[ ! -f $build/compile_commands.json ]]; then
  echo "no $build/compile_commands.json: run make build first" >&2
  exit 1
fi

# The sources to check, each once, as the build lists them.
mapfile -t sources < <(
  python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, re, sys
commands, root = sys.argv[1], sys.argv[2]
ours = re.compile(r"^(support|vault|ssh-core|wireguard|tunnel-ssh|platform|manifest|app)/")
left_out = re.compile(r"(^|/)(tests|bench|fuzz)/")
seen = set()
for entry in json.load(open(commands)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if ours.match(relative) and not left_out.search(relative) and relative.endswith((".c", ".cpp")):
        seen.add(path)
print("\n".join(sorted(seen)))
PY
)
echo "$tidy over ${#sources[@]} files, $jobs at a time"

# Folders being reworked on other branches: their findings are shown as warnings and do
# not fail the run until that work has landed and they are mended; then this list goes.
pending='/app/(codex|sessions|security)/'

# One clang-tidy per file; its findings printed whole once it ends, so files do not
# interleave.
check_one() {
  local extra=() out status=0
  [[ $3 =~ $pending ]] && extra=('--warnings-as-errors=-*')
  out=$("$1" -p "$2" --quiet "${extra[@]}" "$3" 2>&1) || status=$?
  if ((status)) || grep -q -e 'warning:' -e 'error:' <<<"$out"; then printf '%s\n' "$out"; fi
  return "$status"
}
export -f check_one
export pending

failed=0
printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$@"' _ "$tidy" "$build" {} || failed=1
if ((failed)); then
  echo "$tidy found problems (see above)" >&2
  exit 1
fi
echo "$tidy: no findings outside the folders listed as pending"
