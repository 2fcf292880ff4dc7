// Roles of a project's containers, read from the ending of their names
// ({prefix}-app, -db, -redis, -queue-N, ...).

const NUMBERED_QUEUE = /-queue-(\d+)$/

export const MAX_QUEUE_WORKERS = 16

export function queueIndexOf(name) {
  const match = NUMBERED_QUEUE.exec(name)
  return match ? Number(match[1]) : null
}

export function isQueueContainer(name) {
  return name.endsWith('-queue') || NUMBERED_QUEUE.test(name)
}

export function containerRole(name) {
  if (name.endsWith('-app')) return 'app'
  if (name.endsWith('-db')) return 'db'
  if (isQueueContainer(name)) return 'queue'
  return 'other'
}

export const hasShell = (name) => containerRole(name) !== 'other'
export const hasSettings = (name) => containerRole(name) !== 'other'

const SERVICE_ENDINGS = [
  ['-app', 'App'],
  ['-db', 'Database'],
  ['-redis', 'Redis'],
  ['-valkey', 'Valkey'],
  ['-rabbitmq', 'RabbitMQ'],
]

export function serviceLabel(name, workerCount = 1) {
  const service = SERVICE_ENDINGS.find(([ending]) => name.endsWith(ending))
  if (service) return service[1]
  const index = queueIndexOf(name)
  if (index !== null) return workerCount > 1 ? `Queue ${index}` : 'Queue'
  if (name.endsWith('-queue')) return 'Queue'
  return name
}

// The number of workers of a project; an old record without the list has one.
export function workerCountOf(project) {
  return project?.queue_workers?.length ?? 1
}

export function queueListensLabel(project, name) {
  const index = queueIndexOf(name)
  if (index === null || !project) return null
  const queues = project.queue_workers?.[index - 1]?.queues?.trim()
  return queues ? `Listens: ${queues}` : null
}

export function isContainerUp(status) {
  return status.toLowerCase().includes('up')
}
