import { cacheLabel, databaseLabel, queueLabel, stackLabel } from './vocabulary.js'

// The label and value tiles that sum up a project's stack.
export function summaryTiles(project) {
  const stack = { label: 'Stack', value: stackLabel(project.stack) }
  const frontend = [
    { label: 'Node', value: project.node_version },
    { label: 'Package', value: project.package_manager },
  ]
  if (project.stack === 'javascript') {
    return [stack, ...frontend, { label: 'Dev', value: project.dev_command }]
  }
  return [
    stack,
    { label: 'Laravel', value: project.laravel_version ?? '—' },
    { label: 'PHP', value: project.php_version },
    { label: 'Database', value: databaseLabel(project.database) },
    { label: 'Cache', value: cacheLabel(project.cache) },
    { label: 'Queue driver', value: queueLabel(project.queue) },
    ...(project.has_frontend ? [...frontend, { label: 'Frontend', value: project.dev_command }] : []),
  ]
}
