import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ProjectAuditLog from '../src/components/ProjectAuditLog.vue'
import { installBridge } from './fakeBridge.js'

function entry(overrides = {}) {
  return {
    id: 1,
    project_id: 'p1',
    tool: 'status',
    command: null,
    container: null,
    exit_code: null,
    created_at: '2024-05-01T10:00:00Z',
    ...overrides,
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0)
const loads = (invoke) => invoke.mock.calls.length

let wrapper
let visibility

beforeEach(() => {
  vi.useFakeTimers()
  visibility = 'visible'
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

function setVisibility(state) {
  visibility = state
  document.dispatchEvent(new Event('visibilitychange'))
}

async function mountPanel(answer) {
  const invoke = installBridge({ get_audit_log: answer })
  wrapper = mount(ProjectAuditLog, { props: { projectId: 'p1' } })
  await settle()
  return invoke
}

const rows = () => wrapper.findAll('tbody tr').map((row) => row.findAll('td').map((cell) => cell.text()))

describe('ProjectAuditLog', () => {
  it('loads the newest 50 entries at once and every 2 seconds until removed', async () => {
    const invoke = await mountPanel(() => [])
    expect(invoke.mock.calls[0].slice(0, 2)).toEqual(['get_audit_log', { projectId: 'p1', limit: 50 }])

    await vi.advanceTimersByTimeAsync(1999)
    expect(loads(invoke)).toBe(1)
    await vi.advanceTimersByTimeAsync(4001)
    expect(loads(invoke)).toBe(4)

    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(6000)
    setVisibility('visible')
    expect(loads(invoke)).toBe(4)
  })

  it('loads once more when the window becomes visible again, not when it is hidden', async () => {
    const invoke = await mountPanel(() => [])

    setVisibility('hidden')
    await settle()
    expect(loads(invoke)).toBe(1)
    setVisibility('visible')
    await settle()
    expect(loads(invoke)).toBe(2)
  })

  it('shows the rows of each tool, with placeholders for what was not recorded', async () => {
    await mountPanel(() => [
      entry({ id: 3, tool: 'exec', command: 'php artisan migrate', container: 'harvoke-shop-app', exit_code: 0 }),
      entry({ id: 2, tool: 'logs', container: 'laravel', exit_code: null }),
      entry({ id: 1 }),
    ])
    const time = new Date('2024-05-01T10:00:00Z').toLocaleString()

    expect(rows()).toEqual([
      [time, 'exec', 'harvoke-shop-app', 'php artisan migrate', '0'],
      [time, 'logs', 'laravel log', '—', '…'],
      [time, 'status', '—', '—', '…'],
    ])
    expect(wrapper.find('tbody td[title="php artisan migrate"]').exists()).toBe(true)
  })

  it('shows a hint instead of an empty table', async () => {
    await mountPanel(() => [])
    expect(wrapper.find('table').exists()).toBe(false)
    expect(wrapper.text()).toContain('No AI tool calls recorded yet.')
  })

  it('a failing load keeps the rows beside its error; the next success clears it', async () => {
    let failing = false
    await mountPanel(() => {
      if (failing) throw 'database is locked'
      return [entry({ tool: 'sql', command: 'select 1', exit_code: 0 })]
    })
    failing = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper.find('p.text-red-600').text()).toBe('database is locked')
    expect(rows()).toHaveLength(1)

    failing = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper.find('p.text-red-600').exists()).toBe(false)
  })

  it('refresh is a visible load that reads "Refreshing…" while it runs', async () => {
    let answer
    await mountPanel(() => [])
    window.__HARVOKE__.invoke.mockImplementation(() => new Promise((resolve) => (answer = resolve)))

    wrapper.vm.refresh()
    await settle()
    const button = wrapper.find('button')
    expect(button.text()).toBe('Refreshing…')
    expect(button.element.disabled).toBe(true)

    answer([entry()])
    await settle()
    expect(button.text()).toBe('Refresh')
    expect(rows()).toHaveLength(1)
  })
})
