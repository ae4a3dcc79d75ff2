#!/usr/bin/env bash
# Starts the application. Without a display it runs under Xvfb, on a private session bus
# without a key store, so that nothing waits for a keyring prompt nobody can see.
set -euo pipefail
binary=${1:?usage: run.sh <kestrovan binary>}
shift || true
if [[ -n ${DISPLAY:-} ]]; then
  exec "$binary" "$@"
fi

echo "No display: starting the application under Xvfb."
run_dir=$(mktemp -d)
trap 'kill "${bus_pid:-}" 2>/dev/null || true; rm -rf "$run_dir"' EXIT
cat >"$run_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$run_dir</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
{ read -r address; read -r bus_pid; } < <(dbus-daemon --config-file="$run_dir/bus.conf" --fork --nosyslog \
  --print-address=1 --print-pid=1 2>/dev/null)
export DBUS_SESSION_BUS_ADDRESS=$address
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1920x1080x24" "$binary" "$@"
