#!/usr/bin/env bash
# Runs the engine tests: starts a private Docker engine, imports the stand-in images, runs every
# engine test program (tests/engine/*_test.cpp, built into BUILD_DIR/tests/engine), and stops
# the engine. When no engine can be started here it says so and exits 0.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
engine=tests/engine

skip() {
  echo "engine tests skipped: $1"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "the engine needs root"
command -v dockerd >/dev/null || skip "dockerd is not installed (Debian package docker.io)"
command -v docker >/dev/null || skip "the docker command is not installed (Debian package docker.io)"
command -v busybox >/dev/null || skip "busybox is not installed (Debian package busybox-static)"
command -v bash-static >/dev/null || skip "bash-static is not installed (Debian package bash-static)"

cmake -S . -B "$build" -G Ninja >/dev/null && cmake --build "$build" || exit 1

host=$("$engine/dockerd.sh" start) || skip "dockerd could not start here"
export DOCKER_HOST=$host
trap '"$engine/dockerd.sh" stop' EXIT

"$engine/images.sh" || exit 1

status=0
for program in "$build"/tests/engine/*_test; do
  [ -x "$program" ] || continue
  "$program" || status=1
done
exit $status
