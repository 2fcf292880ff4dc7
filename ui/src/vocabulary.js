// Display labels of the project settings, shared by every project screen.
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

// A value the table does not know is shown as it is.
function labelFrom(labels, value) {
  return Object.hasOwn(labels, value) ? labels[value] : value
}

export const stackLabel = (stack) => (stack === 'javascript' ? 'JavaScript' : 'Laravel')
export const databaseLabel = (value) => labelFrom(DATABASE_LABELS, value)
export const cacheLabel = (value) => labelFrom(CACHE_LABELS, value)
export const queueLabel = (value) => labelFrom(QUEUE_LABELS, value)
export const queueConnectionLabel = (name) => labelFrom(QUEUE_CONNECTION_LABELS, name)
