#!/usr/bin/env bash
# A private Docker engine for the engine tests, with its own data root, exec root, pid file and
# socket under $HARVOKE_ENGINE_DIR (default /tmp/harvoke-engine). Default networking stays on:
# containers find each other by name on a project network only with it.
#
#   dockerd.sh start   starts the engine (needs root), waits until it answers and prints the
#                      DOCKER_HOST value that reaches it; exits 1 when it cannot start
#   dockerd.sh stop    stops the engine and removes its folder
set -euo pipefail

dir=${HARVOKE_ENGINE_DIR:-/tmp/harvoke-engine}
host="unix://$dir/docker.sock"
pidfile="$dir/dockerd.pid"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
answers() { DOCKER_HOST="$host" docker version --format '{{.Server.Version}}' >/dev/null 2>&1; }

case "${1:-}" in
  start)
    mkdir -p "$dir"
    if ! running; then
      setsid dockerd --data-root "$dir/data" --exec-root "$dir/exec" --pidfile "$pidfile" -H "$host" \
        >"$dir/dockerd.log" 2>&1 </dev/null &
      engine=$!
    fi
    for _ in $(seq 1 120); do
      if answers; then
        echo "$host"
        exit 0
      fi
      if [ -n "${engine:-}" ] && ! kill -0 "$engine" 2>/dev/null; then break; fi
      sleep 0.5
    done
    echo "dockerd did not answer; the end of $dir/dockerd.log:" >&2
    tail -n 5 "$dir/dockerd.log" >&2 || true
    exit 1
    ;;
  stop)
    if running; then
      pid=$(cat "$pidfile")
      kill "$pid"
      for _ in $(seq 1 60); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
      done
    fi
    # Never delete below a mount the engine left behind: that would reach into a container.
    if grep -q " $dir/" /proc/mounts; then
      echo "mounts remain under $dir; left in place" >&2
      exit 1
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
