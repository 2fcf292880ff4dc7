#!/bin/sh
# Takes out of the shared root filesystem what the real serversideup/php images do not have
# (shared/images.md): the sqlite3 program, nc, psmisc's killall, the database clients and Node.
# procps (ps, pgrep, pkill), curl and bash stay, as in the real images.
set -eu
rm -f /usr/bin/sqlite3 /usr/bin/nc /usr/bin/nc.openbsd /usr/bin/killall \
  /usr/bin/mysql /usr/bin/mysqladmin /usr/bin/mariadb /usr/bin/mariadb-admin \
  /usr/bin/psql /usr/bin/pg_isready /usr/bin/redis-cli
# Node is set aside for the stand-in's extra layer (stand-in-node.sh).
mkdir -p /opt/stand-in-node
mv /usr/bin/node /opt/stand-in-node/node
rm -f /usr/bin/nodejs /usr/bin/npm /usr/bin/npx
