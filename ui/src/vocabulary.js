// Display labels of a project's stack and services, and the choices the wizard
// offers, shared by every project screen. Each table is in display order.

function options(entries) {
  return entries.map(([value, label]) => ({ value, label }))
}

function sameLabel(values) {
  return values.map((value) => ({ value, label: value }))
}

export const DATABASE_OPTIONS = options([
  ['postgresql', 'PostgreSQL'],
  ['mysql', 'MySQL'],
  ['mariadb', 'MariaDB'],
  ['sqlite', 'SQLite'],
  ['none', 'None'],
])

export const CACHE_OPTIONS = options([
  ['redis', 'Redis'],
  ['valkey', 'Valkey'],
  ['database', 'Database'],
  ['file', 'File'],
  ['none', 'None'],
])

export const QUEUE_OPTIONS = options([
  ['redis', 'Redis'],
  ['database', 'Database'],
  ['rabbitmq', 'RabbitMQ'],
  ['none', 'None'],
])

export const WEB_SERVER_OPTIONS = options([
  ['auto', 'Auto'],
  ['nginx', 'nginx'],
  ['caddy', 'Caddy'],
])

export const PHP_VERSIONS = sameLabel(['8.2', '8.3', '8.4', '8.5'])
export const NODE_VERSIONS = sameLabel(['20', '22', '24'])
export const PACKAGE_MANAGERS = sameLabel(['npm', 'pnpm', 'yarn'])

const QUEUE_CONNECTION_OPTIONS = options([
  ['redis', 'Redis'],
  ['database', 'Database'],
  ['rabbitmq', 'RabbitMQ'],
  ['sync', 'Sync'],
])

// A value the table does not hold is shown as it is.
function labelIn(table, value) {
  return table.find((option) => option.value === value)?.label ?? value
}

export function stackLabel(stack) {
  return stack === 'javascript' ? 'JavaScript' : 'Laravel'
}

export const databaseLabel = (value) => labelIn(DATABASE_OPTIONS, value)
export const cacheLabel = (value) => labelIn(CACHE_OPTIONS, value)
export const queueLabel = (value) => labelIn(QUEUE_OPTIONS, value)
export const queueConnectionLabel = (connection) => labelIn(QUEUE_CONNECTION_OPTIONS, connection)
