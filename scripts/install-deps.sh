#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Perchly need.
# Idempotent: does nothing (and needs no network) when everything is already installed.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qtkeychain-qt6-dev
  libgl-dev libx11-dev libx11-xcb-dev libxcb1-dev libxi-dev libxfixes-dev libxkbcommon-dev libxcb-xinput-dev libxcb-xfixes0-dev
  libcpp-httplib-dev libssl-dev
  shared-mime-info hicolor-icon-theme adwaita-icon-theme xdg-utils
)
test_pkgs=(
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools openbox xdotool x11-utils x11-apps imagemagick
  iproute2 clang-format openssl fd-find curl
  thunar pcmanfm trayer desktop-file-utils appstream lintian dpkg-dev xclip file
)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then exit 0; fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
