#!/usr/bin/env bash
# Runs a command on a private X server with a window manager: Xvfb on a free display, openbox,
# and a private D-Bus session bus. The program owns its bus name on that bus, so desktop tests
# running side by side never reach each other's program. Everything started here is stopped when
# the command ends. Usage: with-desktop.sh <command> [args...]
set -euo pipefail

for tool in Xvfb openbox dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "with-desktop: $tool is not installed" >&2; exit 1; }
done

workdir=$(mktemp -d)
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 -u "$displayfd" display 2>/dev/null && [[ -n "$display" ]]; then break; fi
done
[[ -n "$display" ]] || { echo "with-desktop: Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

openbox >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
sleep 0.5

# Not exec: the cleanup above must run when the command ends.
dbus-run-session -- "$@"
