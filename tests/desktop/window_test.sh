#!/usr/bin/env bash
# Runs the real desktop program under Xvfb with a temporary HOME whose database holds one
# project, and checks that the embedded dashboard lists it (through list_projects).
#   window_test.sh HARVOKE SEED ARTIFACT_DIR
# The program embeds ui/dist as it was when it was built (the build stops without it).
# Exit 77 (skipped) when no virtual display can be started.
set -euo pipefail

harvoke=$1
seed=$2
artifacts=$3

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Without a usable database the program stops before any window, with status 101.
mkdir -p "$work/broken-home/.local/share"
touch "$work/broken-home/.local/share/harvoke"
status=0
env -u XDG_DATA_HOME -u DISPLAY HOME="$work/broken-home" "$harvoke" 2>"$work/broken.err" || status=$?
[ "$status" -eq 101 ] || fail "expected status 101 without a database, got $status"
grep -q '^Failed to initialize database' "$work/broken.err" || fail "no database failure message: $(cat "$work/broken.err")"

if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed"
  exit 77
fi
mkfifo "$work/display-fd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display-fd" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=
read -r -t 20 display <"$work/display-fd" || true
if [ -z "$display" ]; then
  echo "SKIP: Xvfb did not start: $(cat "$work/xvfb.log")"
  exit 77
fi

home="$work/home"
mkdir -p "$home" "$work/project" "$work/bin"
env -u XDG_DATA_HOME HOME="$home" "$seed" "Acme Storefront" "$work/project" >/dev/null
# A tunnel record whose process is long gone, which start-up drops.
tunnels="$home/.local/share/harvoke/tunnels.json"
echo '{"gone": {"pid": 4294967295, "url": "https://gone.example"}}' >"$tunnels"

# The dashboard asks every project's live state: a docker that knows of no containers answers
# "stopped" without an engine.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/docker"
chmod +x "$work/bin/docker"

# In sanitizer builds, GTK, fontconfig and WebKit keep allocations for the life of the process.
status=0
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u HARVOKE_MCP_BINARY HOME="$home" DISPLAY=":$display" PATH="$work/bin:$PATH" NO_AT_BRIDGE=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  HARVOKE_SELFTEST_FILE="$work/page.txt" \
  timeout 120 "$harvoke" >"$work/harvoke.log" 2>&1 || status=$?

mkdir -p "$artifacts"
cp "$work/page.txt" "$work/harvoke.log" "$artifacts/" 2>/dev/null || true
cp "$work/page.txt.png" "$artifacts/window.png" 2>/dev/null || true
[ "$status" -eq 0 ] || fail "harvoke exited with $status: $(cat "$work/harvoke.log")"
[ -s "$work/page.txt" ] || fail "the page text was not captured: $(cat "$work/harvoke.log")"

expect_line() {
  grep -qxF -- "$1" "$work/page.txt" || fail "page lacks the line [$1]; page text:
$(cat "$work/page.txt")"
}
[ "$(cat "$tunnels")" = "{}" ] || fail "stale tunnel records kept: $(cat "$tunnels")"

# Start-up installs the MCP server program that the build links beside harvoke.
cmp -s "$home/.harvoke/bin/harvoke-mcp" "$(dirname "$harvoke")/harvoke-mcp" ||
  fail "the MCP server program beside harvoke was not installed into the home folder"

expect_line 'Projects'
expect_line '1 total'
expect_line 'Acme Storefront'
expect_line "$work/project"
expect_line 'Stopped'

# The snapshot shows the web view at the window's 1280 x 800.
[ -s "$work/page.txt.png" ] || fail "no snapshot"
size=$(od -An -tu1 -j16 -N8 "$work/page.txt.png" | awk '{print $3*256+$4 "x" $7*256+$8}')
[ "$size" = "1280x800" ] || fail "snapshot is $size"

echo "desktop window: 1 passed, 0 failed"
