#!/usr/bin/env bash
# Builds the Debian package of a build folder with CPack into a temporary folder, checks its
# contents and control fields, and runs lintian on it: any error fails, warnings are shown.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/perchly_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/perchly ./usr/libexec/perchly/perchly-launcher \
  ./usr/share/applications/com.vantrelso.Perchly.desktop \
  ./usr/share/metainfo/com.vantrelso.Perchly.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/com.vantrelso.Perchly.svg \
  ./usr/share/doc/perchly/copyright ./usr/share/doc/perchly/changelog.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is missing from the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6dbus6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed; package built but not checked"
  exit 0
fi
report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
[[ -z "$report" ]] || echo "$report"
if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
echo "package check passed: $(basename "$deb")"
