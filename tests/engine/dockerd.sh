#!/usr/bin/env bash
# A private Docker engine for the engine tests, apart from any engine of the machine: its own
# socket, exec root and pid file under $HARVOKE_ENGINE_RUN (default /run/harvoke-test-docker) and
# its own data root $HARVOKE_ENGINE_DATA (default /var/lib/harvoke-test-docker). The data root
# outlives the engine so the built test images are found again by the next run. Default
# networking stays on: containers find each other by name on a project network only with it.
#
#   dockerd.sh start   starts the engine (needs root) or takes over one left running, removes
#                      every container, network and volume an earlier run left behind (images
#                      stay), and prints the DOCKER_HOST value that reaches it; exits 1 when it
#                      cannot start
#   dockerd.sh stop    removes the containers, stops the engine and removes the runtime folder;
#                      the data root stays
#   dockerd.sh stop --keep-containers, dockerd.sh start --keep-containers
#                      stop the engine and start it again with its containers left in place, as
#                      an engine restart under running environments does (for the test of what
#                      comes back by itself)
set -euo pipefail

keep=false
[ "${2:-}" = --keep-containers ] && keep=true

run=${HARVOKE_ENGINE_RUN:-/run/harvoke-test-docker}
data=${HARVOKE_ENGINE_DATA:-/var/lib/harvoke-test-docker}
host="unix://$run/docker.sock"
pidfile="$run/dockerd.pid"
log="$run/dockerd.log"

engine() { DOCKER_HOST="$host" docker "$@"; }
running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
answers() { engine version --format '{{.Server.Version}}' >/dev/null 2>&1; }
mounted_below() { grep -q " $1/" /proc/mounts; }

# Starts dockerd and waits until it answers; returns 1 when it ends or never answers.
launch() {
  mkdir -p "$run" "$data"
  setsid dockerd --data-root "$data" --exec-root "$run/exec" --pidfile "$pidfile" -H "$host" \
    >"$log" 2>&1 </dev/null &
  local pid=$!
  for _ in $(seq 1 120); do
    answers && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.5
  done
  kill "$pid" 2>/dev/null || true
  return 1
}

stop_engine() {
  running || return 0
  local pid
  pid=$(cat "$pidfile")
  kill "$pid"
  for _ in $(seq 1 60); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.5
  done
  echo "dockerd $pid did not stop" >&2
  return 1
}

# Everything but images: containers (also those an engine restart brought back under their
# restart policy), then the networks and volumes they used.
clear_leftovers() {
  local containers
  containers=$(engine ps -aq)
  # shellcheck disable=SC2086 # one word per container id
  [ -z "$containers" ] || engine rm -f -v $containers >/dev/null
  engine network prune -f >/dev/null
  engine volume prune -f >/dev/null
}

case "${1:-}" in
  start)
    if $keep; then
      running && answers && exit 0
      launch || { tail -n 5 "$log" >&2 || true; exit 1; }
      exit 0
    fi
    if ! running || ! answers; then
      stop_engine || exit 1
      if ! launch; then
        # A data root the engine cannot use (for example after a crash) is dropped once; the
        # images are then built again.
        echo "dockerd did not start on $data; the end of $log:" >&2
        tail -n 5 "$log" >&2 || true
        stop_engine || true
        if mounted_below "$data" || mounted_below "$run"; then
          echo "mounts remain under $data or $run; left in place" >&2
          exit 1
        fi
        case $data in
          */harvoke*) ;;
          *) echo "$data does not look like this engine's data root; left in place" >&2; exit 1 ;;
        esac
        echo "starting again on an empty data root" >&2
        rm -rf "$data"
        launch || { tail -n 5 "$log" >&2 || true; exit 1; }
      fi
    fi
    clear_leftovers
    echo "$host"
    ;;
  stop)
    if $keep; then
      stop_engine
      exit
    fi
    if running && answers; then clear_leftovers || true; fi
    stop_engine
    # Never delete below a mount the engine left behind: that would reach into a container.
    if mounted_below "$run"; then
      echo "mounts remain under $run; left in place" >&2
      exit 1
    fi
    rm -rf "$run"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
