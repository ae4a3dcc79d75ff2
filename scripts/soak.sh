#!/usr/bin/env bash
# Soak run of the real application against a local sshd (see tests/soak/soak.mjs).
# SOAK_TIME seconds (default 600), SOAK_SESSIONS (64).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
KESTROVAN_BINARY="$PWD/$build/app/kestrovan" node tests/soak/soak.mjs
