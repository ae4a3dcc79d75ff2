#!/usr/bin/env bash
# Starts the application; under a virtual display when there is none.
set -euo pipefail
binary=${1:?usage: run.sh <kestrovan binary>}
shift || true
if [[ -z ${DISPLAY:-} ]]; then
  echo "No display: starting the application under Xvfb (screen :${KESTROVAN_XVFB_DISPLAY:-97})."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$binary" "$@"
fi
exec "$binary" "$@"
