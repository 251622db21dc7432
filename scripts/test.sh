#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs the whole test
# suite: unit, integration (label cloud) and desktop tests (label desktop, each on its own Xvfb),
# all inside one private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/format.sh --check
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERCHLY_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
cd build
exec dbus-run-session -- ctest --output-on-failure -j"$(nproc)" "$@"
