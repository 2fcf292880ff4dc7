const DATABASE_LABELS = {
  postgresql: 'PostgreSQL',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  sqlite: 'SQLite',
  none: 'None',
}
const CACHE_LABELS = { redis: 'Redis', valkey: 'Valkey', database: 'Database', file: 'File', none: 'None' }
const QUEUE_LABELS = { redis: 'Redis', database: 'Database', rabbitmq: 'RabbitMQ', none: 'None' }
const QUEUE_CONNECTION_LABELS = { redis: 'Redis', database: 'Database', rabbitmq: 'RabbitMQ', sync: 'Sync' }

// A value the table does not hold is shown as it is.
const labelFrom = (labels) => (value) => (Object.hasOwn(labels, value) ? labels[value] : value)

export const stackLabel = (stack) => (stack === 'javascript' ? 'JavaScript' : 'Laravel')
export const databaseLabel = labelFrom(DATABASE_LABELS)
export const cacheLabel = labelFrom(CACHE_LABELS)
export const queueLabel = labelFrom(QUEUE_LABELS)
export const queueConnectionLabel = labelFrom(QUEUE_CONNECTION_LABELS)
