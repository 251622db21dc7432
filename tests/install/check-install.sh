#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what lands there: the file list, the desktop
# entry and the AppStream metainfo (with the freedesktop validators), and that the installed
# launcher finds and starts the installed program, which tells it to quit.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(cat <<'LIST'
bin/perchly
libexec/perchly/perchly-launcher
share/applications/com.vantrelso.Perchly.desktop
share/doc/perchly/changelog.gz
share/doc/perchly/copyright
share/icons/hicolor/128x128/apps/com.vantrelso.Perchly.png
share/icons/hicolor/16x16/apps/com.vantrelso.Perchly.png
share/icons/hicolor/22x22/apps/com.vantrelso.Perchly.png
share/icons/hicolor/24x24/apps/com.vantrelso.Perchly.png
share/icons/hicolor/256x256/apps/com.vantrelso.Perchly.png
share/icons/hicolor/32x32/apps/com.vantrelso.Perchly.png
share/icons/hicolor/48x48/apps/com.vantrelso.Perchly.png
share/icons/hicolor/512x512/apps/com.vantrelso.Perchly.png
share/icons/hicolor/64x64/apps/com.vantrelso.Perchly.png
share/icons/hicolor/scalable/apps/com.vantrelso.Perchly.svg
share/man/man1/perchly.1.gz
share/metainfo/com.vantrelso.Perchly.metainfo.xml
LIST
)
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [[ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]]; then
  diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || true
  fail "installed files differ from the expected list (< expected, > installed)"
fi
for program in bin/perchly libexec/perchly/perchly-launcher; do
  [[ -x "$prefix/$program" ]] || fail "$program is not executable"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/com.vantrelso.Perchly.png
  file -b "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not a ${size}x${size} PNG"
done

entry=$prefix/share/applications/com.vantrelso.Perchly.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
grep -qx 'Icon=com.vantrelso.Perchly' "$entry" || fail "the entry does not name the installed icon"
grep -qx "Exec=$prefix/bin/perchly %U" "$entry" || fail "the entry does not start the installed perchly with URLs"
appstreamcli validate --no-net "$prefix/share/metainfo/com.vantrelso.Perchly.metainfo.xml" \
  || fail "appstreamcli rejects the metainfo"

# The installed pair on a bus of its own: the launcher in libexec finds bin/perchly, starts it,
# and ends when the program tells it to.
home=$work/home
mkdir -p "$home"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
QT_QPA_PLATFORM=offscreen dbus-run-session -- bash -euo pipefail -c '
  timeout 30 "$1/libexec/perchly/perchly-launcher" || { echo "FAIL: the installed launcher did not end" >&2; exit 1; }
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:com.vantrelso.Perchly | awk "/uint32/ {print \$2}")
  [[ -n "$pid" ]] || { echo "FAIL: the installed program is not running" >&2; exit 1; }
  [[ "$(readlink -f /proc/$pid/exe)" == "$(readlink -f "$1/bin/perchly")" ]] \
    || { echo "FAIL: the launcher started $(readlink -f /proc/$pid/exe)" >&2; kill "$pid"; exit 1; }
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
  echo "FAIL: the installed program did not end" >&2; exit 1
' _ "$prefix"
echo "install check passed: $prefix"
