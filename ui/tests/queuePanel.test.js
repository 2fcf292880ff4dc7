import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { resolveConfirm, useConfirmState } from '../src/confirm.js'
import { formatJobTimestamp, formatPayload, queueCountLabel, workerLabel } from '../src/queueDisplay.js'
import { queueConnectionLabel } from '../src/vocabulary.js'
import ProjectQueuePanel from '../src/components/ProjectQueuePanel.vue'
import { installBridge, queueStatus } from './fakeBridge.js'

function job(overrides = {}) {
  return {
    id: '7',
    queue: 'default',
    job_class: 'App\\Jobs\\SendInvoice',
    state: 'pending',
    attempts: 0,
    available_at: null,
    reserved_at: null,
    created_at: null,
    stuck: false,
    payload: '{"job":"SendInvoice","data":{"id":5}}',
    ...overrides,
  }
}

function failedJob(overrides = {}) {
  return {
    id: '1',
    uuid: 'f-1',
    connection: 'redis',
    queue: 'mail',
    job_class: 'App\\Jobs\\SendMail',
    failed_at: '2024-05-01 10:00:00',
    exception_preview: 'RuntimeException: <smtp> down',
    payload: '   ',
    ...overrides,
  }
}

const EXEC = { command: 'php artisan', container: 'app', stdout: '', stderr: '', exit_code: 0, success: true }
const ACTION_COMMANDS = [
  'start_queue_worker',
  'stop_queue_worker',
  'restart_queue_worker',
  'signal_queue_restart',
  'clear_queue_jobs',
  'retry_failed_job',
  'forget_failed_job',
  'flush_failed_jobs',
]

// A queue whose state the test changes between polls; `actions` holds a
// handler override per action command.
function queueBackEnd(state = {}) {
  const queue = {
    status: queueStatus(),
    jobs: { pending: [], processing: [], delayed: [] },
    failed: [],
    actions: {},
    ...state,
  }
  const handlers = {
    get_queue_status: () => (typeof queue.status === 'function' ? queue.status() : queue.status),
    list_queue_jobs: () => queue.jobs,
    list_failed_jobs: () => queue.failed,
  }
  for (const command of ACTION_COMMANDS) {
    handlers[command] = (args) => (queue.actions[command] ?? (() => EXEC))(args)
  }
  const invoke = installBridge(handlers)
  return { queue, invoke }
}

const settle = () => vi.advanceTimersByTimeAsync(50)
const loads = (invoke) => invoke.mock.calls.filter(([name]) => name === 'get_queue_status').length
const calls = (invoke, command) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args)

let wrapper

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  resolveConfirm(false)
  vi.useRealTimers()
})

async function mountPanel(props = {}) {
  wrapper = mount(ProjectQueuePanel, {
    props: { projectId: 'p1', queueWorkers: [{ queues: 'default' }], ...props },
  })
  expect(wrapper.text()).toContain('Loading queue status…')
  await settle()
  expect(wrapper.text()).not.toContain('Loading queue status…')
}

const button = (label) => wrapper.findAll('button').find((candidate) => candidate.text() === label)
const errorBox = () => wrapper.find('p.text-red-700')

describe('ProjectQueuePanel polling', () => {
  it.each([
    ['an active worker with waiting jobs', 2000, { pending_count: 1, delayed_count: 1, processing_count: 1 }],
    ['no waiting jobs', 5000, {}],
    ['waiting jobs but no active worker', 5000, { worker_active: false, pending_count: 3 }],
  ])('%s: polls every %i ms', async (_, period, overrides) => {
    const { invoke } = queueBackEnd({ status: queueStatus(overrides) })
    await mountPanel()
    expect(invoke.mock.calls.slice(0, 3).map(([name, args]) => [name, args])).toEqual([
      ['get_queue_status', { id: 'p1' }],
      ['list_queue_jobs', { id: 'p1', limit: 20 }],
      ['list_failed_jobs', { id: 'p1', limit: 20 }],
    ])

    await vi.advanceTimersByTimeAsync(period - 100)
    expect(loads(invoke)).toBe(1)
    await vi.advanceTimersByTimeAsync(100)
    expect(loads(invoke)).toBe(2)
  })

  it('returns to 5 seconds once the waiting jobs are done', async () => {
    const { queue, invoke } = queueBackEnd({ status: queueStatus({ pending_count: 3 }) })
    await mountPanel()
    await vi.advanceTimersByTimeAsync(2000)
    expect(loads(invoke)).toBe(2)

    queue.status = queueStatus()
    await vi.advanceTimersByTimeAsync(2000)
    expect(loads(invoke)).toBe(3)
    await vi.advanceTimersByTimeAsync(4900)
    expect(loads(invoke)).toBe(3)
    await vi.advanceTimersByTimeAsync(100)
    expect(loads(invoke)).toBe(4)
  })

  it('skips ticks while the page is busy or an action runs, and stops when removed', async () => {
    const { queue, invoke } = queueBackEnd()
    await mountPanel({ disabled: true })
    await vi.advanceTimersByTimeAsync(15000)
    expect(loads(invoke)).toBe(1)
    expect(button('Start').element.disabled).toBe(true)

    await wrapper.setProps({ disabled: false })
    let finishRestart
    queue.actions.restart_queue_worker = () => new Promise((resolve) => (finishRestart = resolve))
    await button('Restart').trigger('click')
    await vi.advanceTimersByTimeAsync(15000)
    expect(loads(invoke)).toBe(1)

    finishRestart(null)
    await settle()
    expect(loads(invoke)).toBe(2)

    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(15000)
    expect(loads(invoke)).toBe(2)
  })

  it('reloads visibly for another project while its timer runs on', async () => {
    const { invoke } = queueBackEnd()
    await mountPanel()

    await wrapper.setProps({ projectId: 'p2' })
    expect(wrapper.text()).toContain('Loading queue status…')
    await settle()
    expect(calls(invoke, 'get_queue_status')).toEqual([{ id: 'p1' }, { id: 'p2' }])
    await vi.advanceTimersByTimeAsync(5000 - 50)
    expect(calls(invoke, 'get_queue_status')).toHaveLength(3)
  })
})

describe('ProjectQueuePanel actions', () => {
  it.each([
    ['Start', { worker_active: false }, 'start_queue_worker', { id: 'p1' }],
    ['Stop', {}, 'stop_queue_worker', { id: 'p1' }],
    ['Restart', {}, 'restart_queue_worker', { id: 'p1' }],
    ['queue:restart', {}, 'signal_queue_restart', { id: 'p1' }],
    ['Retry all failed', {}, 'retry_failed_job', { id: 'p1' }],
  ])('"%s" runs its command, then reloads', async (label, overrides, command, args) => {
    const { invoke } = queueBackEnd({ status: queueStatus(overrides), failed: [failedJob()] })
    await mountPanel()

    await button(label).trigger('click')
    await settle()
    expect(calls(invoke, command)).toEqual([args])
    expect(loads(invoke)).toBe(2)
  })

  it.each([
    ['queue:clear', 'clear_queue_jobs', 'Clear queued jobs?', 'Clear queue'],
    ['queue:flush', 'flush_failed_jobs', 'Clear failed history?', 'Clear failed'],
  ])('"%s" asks first and runs only when confirmed', async (label, command, title, confirmLabel) => {
    const { invoke } = queueBackEnd({ status: queueStatus({ pending_count: 2 }), failed: [failedJob()] })
    await mountPanel()

    await button(label).trigger('click')
    expect(useConfirmState()).toMatchObject({ open: true, title, confirmLabel, cancelLabel: 'Cancel', variant: 'danger' })
    resolveConfirm(false)
    await settle()
    expect(calls(invoke, command)).toEqual([])
    expect(button('Restart').element.disabled).toBe(false)

    await button(label).trigger('click')
    resolveConfirm(true)
    await settle()
    expect(calls(invoke, command)).toEqual([{ id: 'p1' }])
  })

  // The promise matches what queue:clear removes on each driver.
  it.each([
    ['redis', 'This removes every job of the queue: pending, delayed, and processing jobs', 'Clear queue'],
    ['database', 'This removes every job of the queue: pending, delayed, and processing jobs', 'Clear queue'],
    ['rabbitmq', 'Delayed, processing, and failed jobs are not affected.', 'Clear pending'],
  ])('queue:clear on %s says what it removes', async (connection, promise, confirmLabel) => {
    queueBackEnd({ status: queueStatus({ connection, pending_count: 1, delayed_count: 2 }) })
    await mountPanel()

    await button('queue:clear').trigger('click')
    expect(useConfirmState().message).toContain(promise)
    expect(useConfirmState().confirmLabel).toBe(confirmLabel)
    resolveConfirm(false)
    await settle()
  })

  // The failed-job buttons follow the listed rows, not failed_count.
  it.each([
    ['Start', { worker_active: true }, 0, true],
    ['Start', { worker_active: false }, 0, false],
    ['Stop', { worker_running: false, worker_active: false }, 0, true],
    ['queue:clear', { pending_count: 0 }, 0, true],
    ['queue:clear', { pending_count: 1 }, 0, false],
    ['Retry all failed', { failed_count: 30 }, 0, true],
    ['queue:flush', { failed_count: 0 }, 1, false],
  ])('"%s" with status %j and %i failed rows is disabled: %s', async (label, overrides, failedRows, disabled) => {
    queueBackEnd({ status: queueStatus(overrides), failed: Array.from({ length: failedRows }, () => failedJob()) })
    await mountPanel()
    expect(button(label).element.disabled).toBe(disabled)
  })

  it('shows a failed action\'s text unchanged until the next load clears it', async () => {
    const { queue } = queueBackEnd()
    queue.actions.stop_queue_worker = () => {
      throw 'Failed to run docker stop <harvoke-shop-queue-1>'
    }
    await mountPanel()

    await button('Stop').trigger('click')
    await settle()
    expect(errorBox().text()).toBe('Failed to run docker stop <harvoke-shop-queue-1>')

    await vi.advanceTimersByTimeAsync(5000)
    expect(errorBox().exists()).toBe(false)
  })

  it('a failing load keeps the last data on screen beside its error', async () => {
    const { queue } = queueBackEnd({ status: queueStatus({ pending_count: 4, worker_active: false }) })
    await mountPanel()
    queue.status = () => {
      throw 'This project has no queue configured.'
    }
    await button('Refresh').trigger('click')
    await settle()

    expect(errorBox().text()).toBe('This project has no queue configured.')
    expect(wrapper.text()).toContain('Pending4')
  })
})

describe('ProjectQueuePanel jobs', () => {
  it('lists each tab\'s jobs with their details and keeps an opened card open across polls', async () => {
    const { queue } = queueBackEnd({
      status: queueStatus({ worker_active: false, pending_count: 1, processing_count: 1, stuck_count: 1 }),
      jobs: {
        pending: [job({ attempts: 2, available_at: '0', reserved_at: '' })],
        processing: [job({ id: '8', stuck: true })],
        delayed: [],
      },
    })
    await mountPanel()
    expect(wrapper.findAll('[role="tab"]').map((tab) => tab.text())).toEqual([
      'Pending 1',
      'Processing 1',
      'Delayed',
      'Failed',
    ])
    expect(wrapper.text()).toContain('1 stuck')

    const pending = wrapper.find('li')
    expect(pending.text()).toContain('App\\Jobs\\SendInvoice')
    expect(pending.text()).toContain('Queue default · ID 7 · 2 attempts · available 0')
    expect(pending.text()).not.toContain('reserved')

    await pending.find('button').trigger('click')
    expect(wrapper.find('pre').text()).toBe('{\n  "job": "SendInvoice",\n  "data": {\n    "id": 5\n  }\n}')
    queue.jobs = { ...queue.jobs, pending: [job({ attempts: 3 })] }
    await vi.advanceTimersByTimeAsync(5000)
    expect(wrapper.text()).toContain('3 attempts')
    expect(wrapper.find('pre').exists()).toBe(true)

    await button('Processing 1').trigger('click')
    expect(wrapper.find('li').text()).toContain('· Stuck')
    await button('Delayed').trigger('click')
    expect(wrapper.text()).toContain('No delayed jobs right now.')
  })

  it('an open card follows its job, not its place, when a job before it is taken', async () => {
    const redisJob = (id, name) => job({ id, job_class: name, payload: `{"displayName":"${name}","id":"${id}"}` })
    const { queue } = queueBackEnd({
      status: queueStatus({ pending_count: 2 }),
      jobs: { pending: [redisJob('Jx1', 'First'), redisJob('Jx2', 'Second')], processing: [], delayed: [] },
    })
    await mountPanel()
    await wrapper.findAll('li')[1].find('button').trigger('click')
    expect(wrapper.find('pre').text()).toContain('"Second"')

    queue.jobs = { ...queue.jobs, pending: [redisJob('Jx2', 'Second'), redisJob('Jx3', 'Third')] }
    await vi.advanceTimersByTimeAsync(5000)
    expect(wrapper.findAll('pre')).toHaveLength(1)
    expect(wrapper.find('pre').text()).toContain('"Second"')
  })

  it('failed jobs show their exception as text and retry or forget one by uuid', async () => {
    const { invoke, queue } = queueBackEnd({ failed: [failedJob()] })
    await mountPanel()
    await button('Failed').trigger('click')

    const card = wrapper.find('li')
    expect(card.text()).toContain('2024-05-01 10:00:00 · mail')
    await card.find('button').trigger('click')
    expect(wrapper.findAll('pre').map((block) => block.text())).toEqual([
      'RuntimeException: <smtp> down',
      'No payload captured for this job.',
    ])
    expect(wrapper.find('smtp').exists()).toBe(false)

    await button('Retry').trigger('click')
    await settle()
    queue.failed = []
    await button('Forget').trigger('click')
    await settle()
    expect(calls(invoke, 'retry_failed_job')).toEqual([{ id: 'p1', uuid: 'f-1' }])
    expect(calls(invoke, 'forget_failed_job')).toEqual([{ id: 'p1', uuid: 'f-1' }])
    expect(wrapper.text()).toContain('No failed jobs.')
  })
})

describe('queue display', () => {
  it.each([
    ['Stopped', null],
    ['Stopped', queueStatus({ worker_running: false })],
    ['Running', queueStatus()],
    ['Running (1/3)', queueStatus({ worker_desired_count: 3, worker_active_count: 1 })],
    ['Starting (0/2)', queueStatus({ worker_active: false, worker_desired_count: 2, worker_active_count: 0 })],
    ['Starting', queueStatus({ worker_active: false })],
  ])('worker label %j (case %#)', (label, status) => {
    expect(workerLabel(status)).toBe(label)
  })

  it.each([
    ['3 queues', queueStatus({ worker_desired_count: 3 }), []],
    ['2 queues', null, [{ queues: 'a' }, { queues: 'b' }]],
    ['1 queue', null, []],
  ])('queue count label %j (case %#)', (label, status, workers) => {
    expect(queueCountLabel(status, workers)).toBe(label)
  })

  it.each([
    [null, null],
    ['', null],
    ['0', '0'],
    ['soon', 'soon'],
    ['1700000000', new Date(1700000000 * 1000).toLocaleString()],
  ])('job time %j reads %j', (text, expected) => {
    expect(formatJobTimestamp(text)).toBe(expected)
  })

  it.each([
    ['redis', 'Redis'],
    ['rabbitmq', 'RabbitMQ'],
    ['sync', 'Sync'],
    ['sqs', 'sqs'],
    ['constructor', 'constructor'],
  ])('driver %j reads %j', (connection, label) => {
    expect(queueConnectionLabel(connection)).toBe(label)
  })

  it.each([
    [' \n', 'No payload captured for this job.'],
    ['[1,2]', '[\n  1,\n  2\n]'],
    ['not json', 'not json'],
  ])('payload %j reads %j', (payload, expected) => {
    expect(formatPayload(payload)).toBe(expected)
  })
})
