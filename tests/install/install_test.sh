#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, starts the installed program through its
# link on this Xvfb display and checks that it finds its dictionary and opens the installed
# manual from the Help menu. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d --tmpdir install-test-XXXXXX) # under $TMPDIR when set (see tools/test)
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir="$prefix/lib/tarvo-wl-scu"
for file in "$libdir/tarvo-wl-scu" "$libdir/dicom.dic" "$libdir/manual.pdf" \
            "$prefix/share/applications/tarvo-wl-scu.desktop" \
            "$prefix/share/icons/hicolor/scalable/apps/tarvo-wl-scu.svg"; do
  [ -f "$file" ] || fail "not installed: $file"
done
[ "$(readlink "$prefix/bin/tarvo-wl-scu")" = "../lib/tarvo-wl-scu/tarvo-wl-scu" ] || fail "bin/tarvo-wl-scu is not the link"
desktop-file-validate "$prefix/share/applications/tarvo-wl-scu.desktop" || fail "the menu entry does not validate"

# A stand-in for the desktop's opener that records what it was asked to open.
mkdir -p "$work/fake-bin" "$work/home"
cat > "$work/fake-bin/xdg-open" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" >> "$OPENED"
FAKE
chmod +x "$work/fake-bin/xdg-open"

cd "$work/home"
OPENED="$work/opened" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  PATH="$work/fake-bin:$PATH" NO_AT_BRIDGE=1 "$prefix/bin/tarvo-wl-scu" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^tarvo-wl-scu$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended: $(cat "$work/stderr")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"

grep -q "File doesn't exist" "$work/stderr" && fail "the installed program did not find its dictionary: $(cat "$work/stderr")"
grep -qx " GetExecutablePath $libdir/tarvo-wl-scu" "$work/stdout" || fail "unexpected executable path: $(head -n 2 "$work/stdout")"

# Help menu (Alt+H), second item: "tarvo-wx-scu Help".
xdotool windowfocus --sync "$window" key --window "$window" alt+h
sleep 0.5
xdotool key Down Return
for _ in $(seq 100); do
  [ -s "$work/opened" ] && break
  sleep 0.1
done
[ -s "$work/opened" ] || fail "Help launched nothing"
[ "$(cat "$work/opened")" = "$libdir/manual.pdf" ] || fail "Help opened: $(cat "$work/opened")"
echo "1 passed, 0 failed"
