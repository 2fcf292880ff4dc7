#!/bin/sh
# Entry point in the manner of the official redis and valkey images: arguments that are only
# options run the server with them.
set -eu
if [ "${1#-}" != "${1:-}" ]; then
  set -- redis-server --protected-mode no --dir /data "$@"
fi
exec "$@"
