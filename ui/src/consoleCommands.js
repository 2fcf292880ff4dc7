// What the project console offers to run, by stack and database.

export const LARAVEL_COMMAND_PRESETS = [
  { label: 'migrate', command: 'php artisan migrate --force' },
  { label: 'migrate:fresh', command: 'php artisan migrate:fresh --seed --force' },
  { label: 'db:seed', command: 'php artisan db:seed --force' },
  { label: 'cache:clear', command: 'php artisan cache:clear' },
  { label: 'config:clear', command: 'php artisan config:clear' },
  { label: 'route:list', command: 'php artisan route:list' },
  { label: 'test', command: 'php artisan test --colors=never' },
  { label: 'composer install', command: 'composer install --no-interaction' },
  { label: 'queue:restart', command: 'php artisan queue:restart' },
]

export const FRONTEND_COMMAND_PRESETS = [
  { label: 'build', command: 'npm run build' },
  { label: 'install', command: 'npm install' },
  { label: 'test', command: 'npm test' },
]

export const JAVASCRIPT_COMMAND_PRESETS = [
  { label: 'dev', command: 'npm run dev' },
  { label: 'build', command: 'npm run build' },
  { label: 'preview', command: 'npm run preview' },
  { label: 'install', command: 'npm install' },
  { label: 'test', command: 'npm test' },
]

export const POSTGRES_SQL_PRESETS = [
  { label: 'list tables', command: '\\dt' },
  { label: 'list schemas', command: '\\dn' },
  { label: 'migrations', command: 'SELECT * FROM migrations LIMIT 20;' },
  { label: 'current db', command: 'SELECT current_database(), current_user;' },
]

export const MYSQL_SQL_PRESETS = [
  { label: 'show tables', command: 'SHOW TABLES;' },
  { label: 'show databases', command: 'SHOW DATABASES;' },
  { label: 'migrations', command: 'SELECT * FROM migrations LIMIT 20;' },
  { label: 'current db', command: 'SELECT DATABASE(), USER();' },
]

export function defaultCommandFor(stack) {
  return stack === 'javascript' ? 'npm run dev' : 'php artisan migrate --force'
}

export function defaultSqlFor(database) {
  if (database === 'mysql' || database === 'mariadb') return 'SHOW TABLES;'
  if (database === 'postgresql') return 'SELECT current_database(), current_user;'
  return ''
}

// A Laravel project's front-end presets run with its own package manager.
export function commandPresetsFor(stack, hasFrontend, packageManager) {
  if (stack === 'javascript') return JAVASCRIPT_COMMAND_PRESETS
  if (!hasFrontend) return LARAVEL_COMMAND_PRESETS
  const manager = packageManager || 'npm'
  const frontend = FRONTEND_COMMAND_PRESETS.map((preset) => ({
    ...preset,
    command: preset.command.replace(/^npm /, `${manager} `),
  }))
  return [...LARAVEL_COMMAND_PRESETS, ...frontend]
}

export function sqlPresetsFor(database) {
  return database === 'postgresql' ? POSTGRES_SQL_PRESETS : MYSQL_SQL_PRESETS
}

const EXPANDED_TOGGLE = /^\\x(?:\s+(on|off|auto))?$/i

// psql's "\x" is a client setting, so the console keeps it itself: answers the
// expanded flag after the toggle, or null when the text is not such a toggle.
export function expandedAfterToggle(text, expanded) {
  const match = EXPANDED_TOGGLE.exec(text.trim())
  if (!match) return null
  const mode = match[1]?.toLowerCase()
  return mode === undefined ? !expanded : mode !== 'off'
}
