#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over every product C and C++ source, the way the
# build compiles it. Tests, benchmarks and fuzz targets are left out; headers are checked
# through the sources that include them. Any finding fails the run.
#   lint.sh BUILD            lint every product source
#   lint.sh BUILD --list     print the sources it would lint, one a line
set -euo pipefail
build=${1:-build}
mode=${2:-}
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

# The build compiles in batches, so its database names the batch files. Each batch's
# sources get the batch's command in a database of their own; a product source that no
# command compiles is an error, so the list cannot silently shrink.
database=$build/lint
mkdir -p "$database"
mapfile -t sources < <(
  python3 - "$build/compile_commands.json" "$root" "$database/compile_commands.json" <<'PY'
import json, os, re, subprocess, sys
commands, root, out = sys.argv[1], sys.argv[2], sys.argv[3]
ours = re.compile(r"^(support|vault|ssh-core|wireguard|tunnel-ssh|platform|manifest|app)/")
left_out = re.compile(r"(^|/)(tests|bench|fuzz)/")
batch = re.compile(r"/Unity/unity_[0-9]+_(cxx|c)\.(cxx|c)$")
included = re.compile(r'^#include "([^"]+)"', re.M)

def product(path):
    relative = os.path.relpath(path, root)
    return (ours.match(relative) and not left_out.search(relative)
            and relative.endswith((".c", ".cpp")))

entries = {}
for entry in json.load(open(commands)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    members = [path]
    if batch.search(path):
        members = [os.path.normpath(p) for p in included.findall(open(path).read())]
    for member in members:
        if product(member) and member not in entries:
            command = entry["command"].replace(entry["file"], member) if "command" in entry else None
            copy = dict(entry, file=member)
            if command is not None:
                copy["command"] = command
            else:
                copy["arguments"] = [member if a == entry["file"] else a for a in entry["arguments"]]
            entries[member] = copy

tracked = subprocess.run(["git", "-C", root, "ls-files", "*.c", "*.cpp"], check=True,
                         capture_output=True, text=True).stdout.split()
missing = sorted(t for t in tracked if product(os.path.join(root, t))
                 and os.path.join(root, t) not in entries)
if missing:
    sys.exit("no build command compiles these product sources:\n  " + "\n  ".join(missing))
json.dump(list(entries.values()), open(out, "w"), indent=1)
print("\n".join(sorted(entries)))
PY
)
if [[ $mode == --list ]]; then
  printf '%s\n' "${sources[@]}"
  exit 0
fi
echo "$tidy over ${#sources[@]} files, $jobs at a time"

# One clang-tidy per file; its findings printed whole once it ends, so files do not
# interleave.
check_one() {
  local out status=0
  out=$("$1" -p "$2" --quiet "$3" 2>&1) || status=$?
  if ((status)) || grep -q -e 'warning:' -e 'error:' <<<"$out"; then printf '%s\n' "$out"; fi
  return "$status"
}
export -f check_one

failed=0
printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$@"' _ "$tidy" "$database" {} || failed=1
if ((failed)); then
  echo "$tidy found problems (see above)" >&2
  exit 1
fi
echo "$tidy: no findings"
