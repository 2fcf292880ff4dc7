#!/bin/sh
# Runs inside the fresh root filesystem after the packages are installed.
# Leaves every data folder empty: each image's entry point initialises its own on first start,
# and a new named volume mounted there must start empty.
set -eu

rm -rf /etc/postgresql/15/main /var/lib/postgresql/15
rm -rf /var/lib/mysql/* /var/lib/mysql/.[!.]* 2>/dev/null || true
rm -f /etc/nginx/sites-enabled/default

apt-get clean
rm -rf /var/lib/apt/lists/* /tmp/* /var/tmp/*
