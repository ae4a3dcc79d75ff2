#!/usr/bin/env bash
# Builds the application folder and its update package from a build folder:
#   <out>/kestrovan/                               the folder to install
#   <out>/kestrovan-<version>-linux-<arch>.tar      the same as a ustar package
# <out> is the second argument, <build>/package when it is not given.
# The folder holds the program, the web-process module beside it, the desktop entry and
# its icon, the version file "kestrovan.version", and the marker "kestrovan.contents" that
# lists everything else in it; the updater swaps only such a folder, and downloads only a
# package whose version file names the release it was offered. With MINISIGN_SECRET_KEY set, the package is also signed (<package>.minisig).
set -euo pipefail

build=${1:?usage: package.sh BUILD_DIR [OUT_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(tr -d '[:space:]' < "$root/VERSION")
arch=$(uname -m)
out=${2:-$build/package}
folder="$out/kestrovan"
archive="$out/kestrovan-$version-linux-$arch.tar"

rm -rf "$folder" "$archive" "$archive.minisig"
mkdir -p "$folder/web-process"
install -m 0755 "$build/app/kestrovan" "$folder/kestrovan"
install -m 0644 "$build/web-process/libkestrovan_web_process.so" \
    "$folder/web-process/libkestrovan_web_process.so"
install -m 0644 "$root/manifest/com.orlenz.kestrovan.desktop" "$folder/com.orlenz.kestrovan.desktop"
install -m 0644 "$root/web/public/32x32.png" "$folder/com.orlenz.kestrovan.png"
printf '%s\n' "$version" > "$folder/kestrovan.version"
chmod 0644 "$folder/kestrovan.version"

# Folders first, each before what it holds; the marker lists all but itself.
entries=(kestrovan web-process/ web-process/libkestrovan_web_process.so
    com.orlenz.kestrovan.desktop com.orlenz.kestrovan.png kestrovan.version)
{
    echo "kestrovan application folder 1"
    echo "program kestrovan"
    printf '%s\n' "${entries[@]}"
} > "$folder/kestrovan.contents"
chmod 0644 "$folder/kestrovan.contents"

tar --format=ustar --owner=0 --group=0 --numeric-owner --no-recursion \
    -C "$folder" -cf "$archive" kestrovan.contents "${entries[@]}"

if [[ -n "${MINISIGN_SECRET_KEY:-}" ]]; then
    minisign -S -s "$MINISIGN_SECRET_KEY" -m "$archive" -x "$archive.minisig"
fi
echo "application folder: $folder"
echo "package: $archive"
