#!/usr/bin/env bash
# Builds the Debian package from the built tree into a temporary folder and checks that it
# carries the program, its dictionary and manual, and declares the libraries it needs.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d --tmpdir package-test-XXXXXX) # under $TMPDIR when set (see tools/test)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
package=$(ls "$work"/tarvo-wl-scu_*_*.deb) || fail "no package was made"

depends=$(dpkg-deb -f "$package" Depends)
for library in libdcmtk17 libwxgtk3.2-1 libwxbase3.2-1; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
for font in $(sed -e 's/#.*//' "$(dirname "$0")/../../packaging/fonts"); do
  [[ "$depends" == *"$font"* ]] || fail "Depends lacks the font $font: $depends"
done
contents=$(dpkg-deb -c "$package")
for path in ./usr/lib/tarvo-wl-scu/tarvo-wl-scu ./usr/lib/tarvo-wl-scu/dicom.dic ./usr/lib/tarvo-wl-scu/manual.pdf \
            "./usr/bin/tarvo-wl-scu -> ../lib/tarvo-wl-scu/tarvo-wl-scu" ./usr/share/applications/tarvo-wl-scu.desktop; do
  grep -qF "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "1 passed, 0 failed"
