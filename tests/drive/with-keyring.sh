#!/usr/bin/env bash
# Runs a command in a private D-Bus session with its own unlocked gnome-keyring (the Secret
# Service), so a test stores and reads real keychain items without touching the user's keyring or
# another test's bus. The keyring lives in $XDG_DATA_HOME/keyrings and starts empty.
# Usage: with-keyring.sh <command> [args...]
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "with-keyring: $tool is not installed" >&2; exit 1; }
done

if [[ -z "${PERCHLY_KEYRING_BUS:-}" ]]; then
  export PERCHLY_KEYRING_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

: "${XDG_DATA_HOME:=$HOME/.local/share}"
: "${XDG_RUNTIME_DIR:=$(mktemp -d)}"
export XDG_DATA_HOME XDG_RUNTIME_DIR
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -rf "$XDG_DATA_HOME/keyrings"

log=$(mktemp)
# The password on stdin creates and unlocks the login keyring, which becomes the default one.
printf 'perchly-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
keyring_pid=$!
cleanup() {
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done
if ! kill -0 "$keyring_pid" 2>/dev/null; then
  echo "with-keyring: gnome-keyring-daemon did not start" >&2
  cat "$log" >&2
  exit 1
fi

# Not exec: the cleanup above must run when the command ends.
"$@"
