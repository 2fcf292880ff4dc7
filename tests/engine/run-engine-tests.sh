#!/usr/bin/env bash
# Runs the engine tests: starts the private Docker engine (dockerd.sh), builds the stand-in images
# into it (images/build.sh; kept in the engine's data root between runs, so only changed recipes
# are built again), runs every engine test program (tests/engine/*_test.cpp, built into
# BUILD_DIR/tests/engine) one after the other, then the browser roads (ctest label "browser": the
# desktop program driven through WebDriver under Xvfb), and stops the engine. When no engine can be
# started here it says so and exits 0. One run at a time: a second run waits for the first.
# It ends with a line counting the cases run and skipped that names each skip with its reason
# (case_summary.py); under CI=true a skipped case, or no engine at all, fails the run.
#
#   run-engine-tests.sh [NAME...]   only the named programs (e.g. mcp_engine_test); GTEST_FILTER
#                                   narrows them further. A NAME with a "/" is a program path,
#                                   e.g. build/bench/engine_start_bench (the start benchmark).
#                                   The name "browser" stands for the browser roads; ROADS (a
#                                   ctest regular expression) narrows them
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
engine=tests/engine
began=$SECONDS

skip() {
  echo "engine tests skipped: $1"
  [ "${CI:-}" != true ] || { echo "engine tests failed: skipped under CI=true"; exit 1; }
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "the engine needs root"
command -v dockerd >/dev/null || skip "dockerd is not installed (Debian package docker.io)"
command -v docker >/dev/null || skip "the docker command is not installed (Debian package docker.io)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian package debootstrap)"

cmake -S . -B "$build" -G Ninja >/dev/null && cmake --build "$build" || exit 1

# Runs share one engine, and each one starts by clearing what an earlier one left behind.
mkdir -p /run/lock
exec 9>/run/lock/harvoke-engine-tests.lock
flock -n 9 || { echo "waiting for another engine test run to end"; flock 9; }

# The engine outlives this run, so it must not inherit the lock.
host=$("$engine/dockerd.sh" start 9>&-) || skip "dockerd could not start here"
export DOCKER_HOST=$host
reports=$(mktemp -d)
trap '"$engine/dockerd.sh" stop; rm -rf "$reports"' EXIT

"$engine/images/build.sh" || { echo "engine tests failed: the stand-in images could not be built"; exit 1; }

status=0
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build"/tests/engine/*_test browser)
for program in "${programs[@]}"; do
  if [ "$program" = browser ]; then
    ctest --test-dir "$build" -L browser ${ROADS:+-R "$ROADS"} --output-on-failure \
      --output-junit "$reports/browser.xml" || status=1
    continue
  fi
  [[ $program == */* ]] || program=$build/tests/engine/$program
  [ -x "$program" ] || continue
  # A program may start the engine again (the engine restart test), so it must not inherit the lock either.
  if [[ $program == */tests/engine/*_test ]]; then
    "$program" --gtest_output="xml:$reports/$(basename "$program").xml" 9>&- || status=1
  else
    "$program" 9>&- || status=1  # a benchmark: no cases to count
  fi
done
echo "engine tests took $((SECONDS - began)) s"
shopt -s nullglob
"$engine/case_summary.py" "$reports"/*.xml || status=1
exit $status
