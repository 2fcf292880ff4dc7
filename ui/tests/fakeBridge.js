import { vi } from 'vitest'

// Installs the shell's injected bridge with one handler per command name. A
// handler answers with a value (or a promise); throwing a text rejects the call
// with that text, as the shell does.
export function installBridge(handlers = {}) {
  const invoke = vi.fn((command, args) => {
    const handler = handlers[command]
    if (!handler) return Promise.reject(`no handler for ${command}`)
    return Promise.resolve().then(() => handler(args))
  })
  window.__HARVOKE__ = { invoke }
  return invoke
}

// The commands the bridge was called with, in order.
export function commandsCalled(invoke) {
  return invoke.mock.calls.map(([command]) => command)
}

export function project(overrides = {}) {
  return {
    id: 'p1',
    name: 'Shop',
    path: '/home/dev/shop',
    stack: 'laravel',
    status: 'stopped',
    url: null,
    ...overrides,
  }
}

// What get_queue_status answers for a running, active worker with nothing waiting.
export function queueStatus(overrides = {}) {
  return {
    connection: 'redis',
    worker_running: true,
    worker_active: true,
    worker_queues: 'default',
    worker_container: 'harvoke-shop-queue-1',
    worker_desired_count: 1,
    worker_running_count: 1,
    worker_active_count: 1,
    pending_count: 0,
    processing_count: 0,
    delayed_count: 0,
    stuck_count: 0,
    failed_count: 0,
    message: null,
    ...overrides,
  }
}
