#!/usr/bin/env bash
# Imports small local stand-ins for the images the program runs, built from Debian's static
# busybox and bash (packages busybox-static, bash-static), into the engine that DOCKER_HOST
# names. Nothing is pulled from outside.
#
# harvoke-test/busybox:latest runs `sh`. Each stand-in service prints "stand-in <image>
# listening on <port>" and answers TCP on that port (busybox httpd) until it is stopped.
# Add further stand-ins with one `stand_in IMAGE PORT` line.
set -euo pipefail

busybox=$(command -v busybox)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root="$work/rootfs"
mkdir -p "$root/bin" "$root/tmp" "$root/etc"
cp "$busybox" "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done
echo 'root:x:0:0:root:/tmp:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"

# busybox's nc has no -z, so the program's port probe falls back to bash's /dev/tcp.
cp "$(command -v bash-static)" "$root/bin/bash"

# As process 1 the shell must end on TERM itself, or every docker stop waits for its time-out.
cat >"$root/bin/stand-in-service" <<'SCRIPT'
#!/bin/sh
trap 'exit 0' TERM
echo "stand-in $1 listening on $2"
httpd -f -p "$2" -h /tmp &
wait
SCRIPT
chmod 755 "$root/bin/stand-in-service"
tar -C "$root" -cf "$work/rootfs.tar" .

# import IMAGE CMD-JSON
import() { docker import --change 'ENV PATH=/bin' --change "CMD $2" "$work/rootfs.tar" "$1" >/dev/null; }
stand_in() { import "$1" "[\"/bin/stand-in-service\", \"$1\", \"$2\"]"; }

import harvoke-test/busybox:latest '["sh"]'
stand_in pgvector/pgvector:pg16 5432
stand_in mysql:8 3306
stand_in mariadb:11 3306
stand_in redis:7-alpine 6379
stand_in valkey/valkey:8-alpine 6379
stand_in rabbitmq:3-management-alpine 5672
