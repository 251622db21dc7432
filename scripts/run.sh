#!/usr/bin/env bash
# Installs what is missing, builds Perchly and starts it.
#
#   scripts/run.sh [FILES or URLs]   Perchly with your own settings and accounts
#   scripts/run.sh --demo            Perchly against a local stand-in for Google Drive, with
#                                    settings, accounts and keyring of its own (scripts/demo.sh,
#                                    see README)
#
# PERCHLY_BUILD_DIR picks the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PERCHLY_BUILD_DIR:-build}

demo_mode=0
if [[ "${1:-}" == --demo ]]; then
    demo_mode=1
    shift
fi

scripts/install-deps.sh
if ((demo_mode == 1)) && ! command -v dbus-run-session gnome-keyring-daemon >/dev/null; then
    scripts/install-deps.sh --test # the demo's own session bus and keyring
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ((demo_mode == 0)); then
    cmake --build "$build" --target perchly -j"$(nproc)"
    exec "$build"/src/perchly "$@"
fi

cmake --build "$build" --target perchly perchly-fake-drive perchly-fake-dropbox -j"$(nproc)"
exec scripts/demo.sh "$build"
