#!/bin/bash
# Entry point in the manner of the official mysql and mariadb images: on the first start (empty
# /var/lib/mysql) the data folder is initialised, root gets MYSQL_ROOT_PASSWORD (from localhost and
# from any host), MYSQL_DATABASE is created, and MYSQL_USER with MYSQL_PASSWORD gets every right on
# it. Each MYSQL_* variable may be given as MARIADB_* instead, which wins. The server listens on
# all addresses, port 3306.
set -euo pipefail

setting() {
  local mariadb="MARIADB_$1" mysql="MYSQL_$1"
  printf '%s' "${!mariadb:-${!mysql:-}}"
}

# A MariaDB string literal.
sql_string() {
  local text=${1//\\/\\\\}
  printf "'%s'" "${text//\'/\\\'}"
}

# A MariaDB identifier.
sql_name() {
  printf '`%s`' "${1//\`/\`\`}"
}

case "${1:-}" in
  mariadbd | mysqld) server=$1 ;;
  *) exec "$@" ;;
esac

# The programs under the names this image has: MariaDB's in mariadb:11, MySQL's in mysql:8.
first_program() {
  local name
  for name in "$@"; do
    command -v "$name" > /dev/null && { printf '%s' "$name"; return; }
  done
}
client=$(first_program mariadb mysql)
admin=$(first_program mariadb-admin mysqladmin)
install_db=$(first_program mariadb-install-db mysql_install_db)

mkdir -p /run/mysqld
chown mysql:mysql /run/mysqld /var/lib/mysql

if [ ! -d /var/lib/mysql/mysql ]; then
  root_password=$(setting ROOT_PASSWORD)
  database=$(setting DATABASE)
  user=$(setting USER)
  password=$(setting PASSWORD)
  if [ -z "$root_password" ]; then
    echo "Database is uninitialized and password option is not specified: set MYSQL_ROOT_PASSWORD or MARIADB_ROOT_PASSWORD." >&2
    exit 1
  fi
  echo "Initializing database files"
  "$install_db" --user=mysql --datadir=/var/lib/mysql --auth-root-authentication-method=normal \
    --skip-test-db > /dev/null
  socket=/run/mysqld/init.sock
  "$server" --user=mysql --skip-networking --socket="$socket" &
  init_pid=$!
  for _ in $(seq 60); do
    "$admin" --socket="$socket" ping --silent 2> /dev/null && break
    sleep 0.5
  done
  {
    printf 'DELETE FROM mysql.global_priv WHERE User = %s OR (User = %s AND Host <> %s);\n' "''" "'root'" "'localhost'"
    printf 'ALTER USER root@localhost IDENTIFIED BY %s;\n' "$(sql_string "$root_password")"
    printf 'CREATE USER root@%s IDENTIFIED BY %s;\n' "'%'" "$(sql_string "$root_password")"
    printf 'GRANT ALL ON *.* TO root@%s WITH GRANT OPTION;\n' "'%'"
    [ -z "$database" ] || printf 'CREATE DATABASE IF NOT EXISTS %s;\n' "$(sql_name "$database")"
    if [ -n "$user" ] && [ -n "$password" ]; then
      printf 'CREATE USER %s@%s IDENTIFIED BY %s;\n' "$(sql_string "$user")" "'%'" "$(sql_string "$password")"
      [ -z "$database" ] || printf 'GRANT ALL ON %s.* TO %s@%s;\n' "$(sql_name "$database")" "$(sql_string "$user")" "'%'"
    fi
    printf 'FLUSH PRIVILEGES;\n'
  } | "$client" --socket="$socket" -u root
  kill "$init_pid"
  wait "$init_pid" || true
  echo "MariaDB init process done. Ready for start up."
fi

exec "$server" --user=mysql --bind-address=0.0.0.0 --port=3306
