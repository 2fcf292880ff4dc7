import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'
import ProfilingReportView from '../src/views/ProfilingReportView.vue'
import { commandsCalled, installBridge, project } from './fakeBridge.js'
import { query, report } from './profilingFixtures.js'

const REPORTS = [
  report({ key: 'orders', exec_ts: 1000, wall_time_ms: 1000, http_request_uri: '/orders' }),
  report({ key: 'update', exec_ts: 2000, wall_time_ms: 20, http_method: 'POST', http_request_uri: '/orders/5' }),
]
const QUERIES = [
  query({ seq: 1, ts: 1000.5, sql: 'select * from orders where id = ?', bindings: ['5'] }),
  query({ seq: 2, ts: 2000.01, method: 'POST', uri: '/orders/5', sql: 'update orders set note = ?', bindings: ['<b>hi</b>'] }),
  query({ seq: 3, ts: 3000, uri: '/health', sql: 'select 1', time_ms: null }),
]
const INSTALLED = { installed: true, app_url: 'http://shop.test', warning: null }

const settle = () => vi.advanceTimersByTimeAsync(0)

let wrapper

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

async function mountReport(handlers) {
  const invoke = installBridge({
    list_projects: () => [project()],
    get_profiling_status: () => INSTALLED,
    list_profiling_reports: () => ({ reports: REPORTS }),
    list_profiling_queries: () => ({ queries: QUERIES }),
    ...handlers,
  })
  const router = createAppRouter(createMemoryHistory())
  router.push('/project/p1/profiling')
  await router.isReady()
  wrapper = mount(ProfilingReportView, {
    props: { id: 'p1' },
    global: { plugins: [createPinia(), router] },
  })
  return invoke
}

const button = (label) => wrapper.findAll('button').find((candidate) => candidate.text().startsWith(label))
const rows = (name) => wrapper.findAll(`[data-test="${name}"] > li`)

describe('ProfilingReportView', () => {
  it('shows "Project not found" until the list arrives, then asks whether profiling is active', async () => {
    const invoke = await mountReport({ get_profiling_status: () => ({ installed: false }) })
    expect(wrapper.text()).toBe('Project not found')

    await settle()
    expect(commandsCalled(invoke)).toEqual(['list_projects', 'get_profiling_status'])
    expect(wrapper.text()).toContain('← Back to Shop')
    expect(wrapper.text()).toContain('Profiling is not active. Go back and enable it first.')
    expect(wrapper.find('dl').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('Live')
    await vi.advanceTimersByTimeAsync(10000)
    expect(commandsCalled(invoke)).toHaveLength(2)
  })

  it('waits for data while nothing has been captured', async () => {
    await mountReport({
      list_profiling_reports: () => ({ reports: [] }),
      list_profiling_queries: () => ({ queries: [] }),
    })
    await settle()
    expect(wrapper.text()).toContain('Waiting for data')
    // Nothing captured: no figures to show and nothing live yet.
    expect(wrapper.find('dl').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('Live')
    expect(wrapper.text()).not.toContain('<1 ms')
  })

  it('summarizes the requests and selects one to see its SQL', async () => {
    await mountReport()
    await settle()

    expect(wrapper.text()).toContain('Live')
    const figures = wrapper.findAll('dl')[0].findAll('div').map((figure) => figure.text())
    expect(figures).toEqual([
      'Web requests2',
      'SQL queries3',
      'Avg request510 ms',
      'Slowest1.00 s',
      'Total SQL time2 ms',
    ])
    expect(rows('request-rows')).toHaveLength(2)
    expect(wrapper.find('[data-test="selected-request"]').text()).toBe('Select a request to see details.')

    await rows('request-rows')[0].find('button').trigger('click')
    const selected = wrapper.find('[data-test="selected-request"]').text()
    expect(selected).toContain('/orders')
    expect(selected).toContain('1 queries')

    await button('View SQL for this request').trigger('click')
    expect(wrapper.text()).toContain('1 for selected request')
    expect(wrapper.text()).toContain('Filtering by /orders')
    expect(rows('query-rows').map((row) => row.find('code').text())).toEqual([
      'select * from orders where id = 5',
    ])
    expect(wrapper.find('[data-test="linked-request"]').text()).toContain('1.00 s · 1 SQL queries')

    await button('Show all').trigger('click')
    expect(wrapper.text()).toContain('3 total')
    expect(rows('query-rows')).toHaveLength(3)
  })

  it('selecting a query selects its request and keeps the SQL tab; SQL stays plain text', async () => {
    await mountReport()
    await settle()
    await button('SQL queries').trigger('click')

    const update = rows('query-rows')[1]
    expect(update.find('code').text()).toBe("update orders set note = '<b>hi</b>'")
    expect(update.find('b').exists()).toBe(false)

    await update.find('button').trigger('click')
    expect(wrapper.text()).toContain('Filtering by /orders/5')
    expect(rows('query-rows')).toHaveLength(1)

    // A query no request owns changes nothing.
    await button('Show all').trigger('click')
    await rows('query-rows')[0].find('button').trigger('click')
    expect(wrapper.text()).toContain('3 total')
  })

  it('clicking the selected request again clears the selection', async () => {
    await mountReport()
    await settle()
    const first = () => rows('request-rows')[0].find('button')

    await first().trigger('click')
    expect(first().attributes('aria-pressed')).toBe('true')
    await first().trigger('click')
    expect(first().attributes('aria-pressed')).toBe('false')
    expect(wrapper.find('[data-test="selected-request"]').text()).toBe('Select a request to see details.')
  })
})
