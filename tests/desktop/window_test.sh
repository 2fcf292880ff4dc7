#!/usr/bin/env bash
# Runs the real desktop program under Xvfb with a temporary HOME whose database holds one
# project, and checks through the page what the bridge answers.
#   window_test.sh HARVOKE SEED PAGE_TEMPLATE ARTIFACT_DIR
# Exit 77 (skipped) when no virtual display can be started.
set -euo pipefail

harvoke=$1
seed=$2
page_template=$3
artifacts=$4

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
echo '{}' >"$work/project/package.json"
project_id=$(env -u XDG_DATA_HOME HOME="$home" "$seed" "Acme Storefront" "$work/project")
sed "s/__PROJECT_ID__/$project_id/" "$page_template" >"$work/page.html"

# The system opener records what it was asked to open.
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
echo "\$*" >>"$work/opened.txt"
OPENER
chmod +x "$work/bin/xdg-open"
touch "$work/opened.txt"

# In sanitizer builds, GTK, fontconfig and WebKit keep allocations for the life of the process.
status=0
env -u XDG_DATA_HOME HOME="$home" DISPLAY=":$display" PATH="$work/bin:$PATH" NO_AT_BRIDGE=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  HARVOKE_SELFTEST_PAGE="$work/page.html" HARVOKE_SELFTEST_FILE="$work/page.txt" \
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
expect_line 'project name: "Acme Storefront"'
expect_line 'has frontend: true'
expect_line 'dev command: "npm run serve"'
expect_line 'missing project: null'
expect_line 'missing key: rejected string invalid args `id` for command `get_project`: missing required key id'
expect_line 'not found: rejected string Project not found'
expect_line 'unknown command: rejected string command get_projects not found'
expect_line 'open url: null'
expect_line 'refused url: rejected string Not allowed to open url file:///etc/passwd'
expect_line "route: /project/$project_id"
expect_line "still on: harvoke://app/project/$project_id"

expected_opened=$'https://laravel.com/docs\nhttps://laravel.com/same-window'
[ "$(sort "$work/opened.txt")" = "$expected_opened" ] || fail "system opener got: $(cat "$work/opened.txt")"

# The snapshot shows the web view at the window's 1280 x 800.
[ -s "$work/page.txt.png" ] || fail "no snapshot"
size=$(od -An -tu1 -j16 -N8 "$work/page.txt.png" | awk '{print $3*256+$4 "x" $7*256+$8}')
[ "$size" = "1280x800" ] || fail "snapshot is $size"

echo "desktop window: 1 passed, 0 failed"
