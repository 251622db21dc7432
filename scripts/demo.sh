#!/usr/bin/env bash
# Starts the demo from a build that already has perchly, perchly-fake-drive and
# perchly-fake-dropbox (run.sh --demo builds them first): local stand-ins for Google Drive and
# Dropbox with the demo files, and Perchly with settings, a session bus and a keyring of its own
# pointed at them. Quitting Perchly stops the servers.
#
#   scripts/demo.sh BUILD_DIR [DEMO_DIR]    DEMO_DIR (default BUILD_DIR/demo) is emptied first
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

# The second half, run inside the demo's own D-Bus session (see the end).
if [[ "${1:-}" == --session ]]; then
    demo=$2
    # A keyring of the demo's own: the tokens of the demo account never reach the user's keyring.
    # It is a keyring without a password, so that nothing asks for one; it holds only the demo's
    # stand-in tokens.
    export XDG_DATA_HOME="$demo/data"
    mkdir -p "$XDG_DATA_HOME/keyrings"
    mkdir -p -m 0700 "$demo/keyring"
    echo demo >"$XDG_DATA_HOME/keyrings/default"
    printf '[keyring]\ndisplay-name=Perchly demo\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
        >"$XDG_DATA_HOME/keyrings/demo.keyring"
    gnome-keyring-daemon --daemonize --components=secrets --control-directory="$demo/keyring" >/dev/null
    PATH="$demo/bin:$PATH" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" "$3"/src/perchly
    exit $?
fi

build=$(cd "${1:?usage: scripts/demo.sh BUILD_DIR [DEMO_DIR]}" && pwd)

# Everything the demo keeps lives here and starts afresh each time: the stand-in server keeps
# its files in memory only, so accounts from an earlier demo would not sign in again.
demo=${2:-$build/demo}
if [[ -e "$demo" && ! -e "$demo/.perchly-demo" ]]; then
    echo "demo.sh: $demo exists and is not a demo folder; it is left alone" >&2
    exit 1
fi
rm -rf "$demo"
mkdir -p "$demo/config/vantrelso"
touch "$demo/.perchly-demo"

fixture=tests/fakes/fixtures/drive-demo.json
"$build"/tests/fakes/perchly-fake-drive --fixture "$fixture" --port 0 >"$demo/fake-drive.out" 2>"$demo/fake-drive.log" &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^listening ' "$demo/fake-drive.out" 2>/dev/null && break
    kill -0 "$fake_pid" 2>/dev/null || break
    sleep 0.1
done
address=$(sed -n 's/^listening //p' "$demo/fake-drive.out" | head -n1)
if [[ -z "$address" ]]; then
    echo "demo.sh: the demo Drive server did not start:" >&2
    cat "$demo/fake-drive.log" >&2
    exit 1
fi
base="http://$address"

# The stand-in for Dropbox, next to the Drive one.
"$build"/tests/fakes/perchly-fake-dropbox --fixture tests/fakes/fixtures/dropbox-demo.json --port 0 \
    >"$demo/fake-dropbox.out" 2>"$demo/fake-dropbox.log" &
dropbox_pid=$!
trap 'kill "$fake_pid" "$dropbox_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^listening ' "$demo/fake-dropbox.out" 2>/dev/null && break
    kill -0 "$dropbox_pid" 2>/dev/null || break
    sleep 0.1
done
dropbox_address=$(sed -n 's/^listening //p' "$demo/fake-dropbox.out" | head -n1)
if [[ -z "$dropbox_address" ]]; then
    echo "demo.sh: the demo Dropbox server did not start:" >&2
    cat "$demo/fake-dropbox.log" >&2
    exit 1
fi
dropbox_base="http://$dropbox_address"
dropbox_key=$(sed -n 's/.*"clientId": *"\([^"]*\)".*/\1/p' tests/fakes/fixtures/dropbox-demo.json | head -n1)

# The OAuth client the demo server knows (from its fixture).
json_field() { sed -n "s/.*\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$fixture" | head -n1; }
client_id=$(json_field clientId)
client_secret=$(json_field clientSecret)

cat >"$demo/config/vantrelso/Perchly.conf" <<EOF
[General]
driveApiUrl=$base/drive/v3
driveUploadUrl=$base/upload/drive/v3
driveBatchUrl=$base/batch/drive/v3
driveTypeIconUrl=$base
googleTokenUrl=$base/token
googleAuthorizationUrl=$base/o/oauth2/v2/auth
googleClientId=$client_id
googleClientSecret=$client_secret
googleRedirectForm=loopback
dropboxApiUrl=$dropbox_base/2
dropboxContentUrl=$dropbox_base/2
dropboxTokenUrl=$dropbox_base/oauth2/token
dropboxAuthorizationUrl=$dropbox_base/oauth2/authorize
dropboxAppKey=$dropbox_key
dropboxRedirectForm=loopback
EOF

# Links (the sign-in page above all) open in the user's browser through the desktop's own session
# bus, not the demo's: a browser that is already running is reached over the desktop's bus.
mkdir -p "$demo/bin"
if real_open=$(command -v xdg-open); then
    if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
        bus="export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    else
        bus="unset DBUS_SESSION_BUS_ADDRESS"
    fi
    printf '#!/bin/sh\n%s\nexec %q "$@"\n' "$bus" "$real_open" >"$demo/bin/xdg-open"
    chmod +x "$demo/bin/xdg-open"
fi

echo "Demo Google Drive server at $base (log: $demo/fake-drive.log)"
echo "Add it with \"Add Google Drive Account\"; the sign-in page approves at once."
echo "Demo Dropbox server at $dropbox_base (log: $demo/fake-dropbox.log)"
echo "Add it with \"Add Dropbox Account\"; its sign-in page approves at once too."
# Its own session bus: a Perchly that is already running does not take the demo's place, and the
# demo gets its own keyring.
dbus-run-session -- "$self" --session "$demo" "$build"
