#!/usr/bin/env bash
# Installs what the build, the application and the tests need on Debian 12.
# Idempotent: only missing packages are installed; npm packages come from the lockfile.
# With "fuzz", also clang with libFuzzer and the sanitizer runtimes (for `make fuzz`).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  gcc g++ lld cmake ninja-build pkg-config make clang-format clang-tidy-19
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libasio-dev nlohmann-json3-dev libssh-dev libssl-dev libsodium-dev libargon2-dev
  liblwip-dev libcurl4-openssl-dev libsecret-1-dev libicu-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools openbox xdotool xclip x11-utils x11-xserver-utils desktop-file-utils
  openssh-server openssh-client dropbear-bin sudo bash dash zsh fish mksh tcsh wireguard-go wireguard-tools iproute2 nftables minisign
  nodejs npm curl ca-certificates openssl python3 python3-paramiko
  libglib2.0-bin at-spi2-core gir1.2-atspi-2.0 python3-gi
)
if [[ ${1:-} == fuzz ]]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node and npm may come from outside Debian on some machines; accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ $p == nodejs || $p == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.install-stamp
  if [[ ! -f $stamp || web/package-lock.json -nt $stamp ]]; then
    (cd web && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
