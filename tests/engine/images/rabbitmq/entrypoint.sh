#!/bin/bash
# Entry point in the manner of the official rabbitmq image: RABBITMQ_DEFAULT_USER and
# RABBITMQ_DEFAULT_PASS become the broker's first user, allowed from any address; the management
# plugin is enabled.
set -euo pipefail

if [ "${1:-}" = rabbitmq-server ]; then
  {
    printf 'loopback_users = none\n'
    printf 'listeners.tcp.default = 5672\n'
    printf 'management.tcp.port = 15672\n'
    printf 'default_user = %s\n' "${RABBITMQ_DEFAULT_USER:-guest}"
    printf 'default_pass = %s\n' "${RABBITMQ_DEFAULT_PASS:-guest}"
  } > /etc/rabbitmq/rabbitmq.conf
  chown rabbitmq:rabbitmq /etc/rabbitmq/rabbitmq.conf
  chmod 600 /etc/rabbitmq/rabbitmq.conf
fi

exec "$@"
