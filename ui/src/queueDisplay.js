import { formatLocalDateTime } from './localTime.js'

// Nothing for a missing time; seconds since the epoch as local date and time;
// any other text unchanged.
export function formatJobTimestamp(text) {
  if (text == null || text === '') return null
  const seconds = Number(text)
  return Number.isFinite(seconds) && seconds > 0 ? formatLocalDateTime(seconds) : text
}

export function formatPayload(text) {
  if (!text?.trim()) return 'No payload captured for this job.'
  try {
    return JSON.stringify(JSON.parse(text), null, 2)
  } catch {
    return text
  }
}

export function workerLabel(status) {
  if (!status?.worker_running) return 'Stopped'
  const desired = status.worker_desired_count
  const counts = desired > 1 ? ` (${status.worker_active_count}/${desired})` : ''
  return (status.worker_active ? 'Running' : 'Starting') + counts
}

// Colour of the worker dot and label: active, only running, or neither.
export function workerTone(status) {
  if (status?.worker_active) return 'green'
  return status?.worker_running ? 'sky' : 'amber'
}

export function queueCountLabel(status, queueWorkers) {
  const count = status?.worker_desired_count || queueWorkers?.length || 1
  return count === 1 ? '1 queue' : `${count} queues`
}

export function waitingJobCount(status) {
  if (!status) return 0
  return status.pending_count + status.delayed_count + status.processing_count
}

// "high , default" -> "high,default": each name trimmed, empty names dropped;
// empty when the text names no queue.
export function cleanQueueNames(text) {
  return text
    .split(',')
    .map((name) => name.trim())
    .filter(Boolean)
    .join(',')
}

// What "php artisan queue:clear" removes depends on the driver: Redis and the
// database table drop every job of the queue, delayed and reserved ones
// included; RabbitMQ purges only the messages ready for delivery. Unknown
// drivers get the wider promise.
export function clearQueueConfirmation(connection) {
  if (connection === 'rabbitmq') {
    return {
      title: 'Clear pending jobs?',
      message:
        'This removes all pending jobs waiting in the queue. Delayed, processing, and failed jobs are not affected.',
      confirmLabel: 'Clear pending',
    }
  }
  return {
    title: 'Clear queued jobs?',
    message:
      'This removes every job of the queue: pending, delayed, and processing jobs (a job already running still ' +
      'finishes). Failed jobs are not affected.',
    confirmLabel: 'Clear queue',
  }
}
