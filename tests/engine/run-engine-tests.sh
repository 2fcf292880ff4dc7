#!/usr/bin/env bash
# Runs the engine tests: starts the private Docker engine (dockerd.sh), builds the stand-in images
# into it (images/build.sh; kept in the engine's data root between runs, so only changed recipes
# are built again), runs every engine test program (tests/engine/*_test.cpp, built into
# BUILD_DIR/tests/engine) one after the other, then the browser roads (ctest label "browser": the
# desktop program driven through WebDriver under Xvfb), and stops the engine. When no engine can be
# started here it says so and exits 0. One run at a time: a second run waits for the first.
# It ends with a line counting the cases run and skipped that names each skip with its reason
# (case_summary.py). A program that is not built, or no browser road in the build, is named and
# left out. Under CI=true nothing may go unrun: no engine at all, a program or the browser roads
# missing, a skipped case, or a program (or the roads) running no case fails the run.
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

# What the run cannot do is said and left out; under CI=true it fails the run (below).
left_out=0
leave_out() {
  echo "engine tests: $1"
  left_out=1
}

[ "$(id -u)" -eq 0 ] || skip "the engine needs root"
command -v dockerd >/dev/null || skip "dockerd is not installed (Debian package docker.io)"
command -v docker >/dev/null || skip "the docker command is not installed (Debian package docker.io)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian package debootstrap)"

cmake -S . -B "$build" -G Ninja >/dev/null && cmake --build "$build" || exit 1

requested=("$@")
[ ${#requested[@]} -gt 0 ] || requested=("$build"/tests/engine/*_test browser)
programs=()
for program in "${requested[@]}"; do
  if [ "$program" = browser ]; then
    if missing=$(tests/require-labels.sh "$build" browser); then programs+=(browser); else leave_out "no browser road ran: $missing"; fi
    continue
  fi
  [[ $program == */* ]] || program=$build/tests/engine/$program
  if [ -x "$program" ]; then programs+=("$program"); else leave_out "$program is not built, so it did not run"; fi
done
if [ $left_out -eq 1 ] && [ "${CI:-}" = true ]; then
  echo "engine tests failed: under CI=true every engine program and browser road named must run"
  exit 1
fi
[ ${#programs[@]} -gt 0 ] || { echo "engine tests: nothing to run"; exit 0; }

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
counted=()  # the reports whose cases the summary counts
for program in "${programs[@]}"; do
  if [ "$program" = browser ]; then
    counted+=("$reports/browser.xml")
    ctest --test-dir "$build" -L '^browser$' ${ROADS:+-R "$ROADS"} --output-on-failure \
      --output-junit "${counted[-1]}" || status=1
  elif [[ $program == */tests/engine/*_test ]]; then
    counted+=("$reports/$(basename "$program").xml")
    # A program may start the engine again (the engine restart test), so it must not inherit the lock either.
    "$program" --gtest_output="xml:${counted[-1]}" 9>&- || status=1
  else
    "$program" 9>&- || status=1  # a benchmark: no cases to count
  fi
done
echo "engine tests took $((SECONDS - began)) s"
[ ${#counted[@]} -eq 0 ] || "$engine/case_summary.py" "${counted[@]}" || status=1
exit $status
