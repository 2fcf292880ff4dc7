import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { effectScope, ref } from 'vue'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'
import { useProfilingData } from '../src/profiling/useProfilingData.js'
import ProjectProfiling from '../src/components/ProjectProfiling.vue'
import { installBridge } from './fakeBridge.js'
import { query, report } from './profilingFixtures.js'

const settle = () => vi.advanceTimersByTimeAsync(0)
const reportLoads = (invoke) => invoke.mock.calls.filter(([name]) => name === 'list_profiling_reports').length

// A back end whose answers the test changes between polls.
function profilingBackEnd(initial = { reports: [], queries: [] }) {
  const data = { ...initial, fail: false }
  const answer = (value) => {
    if (data.fail) throw 'profiling container gone'
    return value
  }
  const invoke = installBridge({
    list_profiling_reports: () => answer({ reports: data.reports }),
    list_profiling_queries: () => answer({ queries: data.queries }),
  })
  return { data, invoke }
}

let scope

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  scope?.stop()
  scope = null
  vi.useRealTimers()
})

function startPoller(enabled = true) {
  const projectId = ref('p1')
  const on = ref(enabled)
  scope = effectScope()
  const data = scope.run(() => useProfilingData(projectId, on))
  return { ...data, projectId, on }
}

describe('useProfilingData', () => {
  it('polls every 5 seconds only while enabled, and stops with its owner', async () => {
    const { invoke } = profilingBackEnd()
    const { on } = startPoller(false)
    await vi.advanceTimersByTimeAsync(20000)
    expect(invoke).not.toHaveBeenCalled()

    on.value = true
    await settle()
    expect(invoke.mock.calls.map(([name, args]) => [name, args])).toEqual([
      ['list_profiling_reports', { id: 'p1' }],
      ['list_profiling_queries', { id: 'p1' }],
    ])
    await vi.advanceTimersByTimeAsync(4999)
    expect(reportLoads(invoke)).toBe(1)
    await vi.advanceTimersByTimeAsync(5001)
    expect(reportLoads(invoke)).toBe(3)

    on.value = false
    await vi.advanceTimersByTimeAsync(10000)
    expect(reportLoads(invoke)).toBe(3)

    on.value = true
    await settle()
    scope.stop()
    await vi.advanceTimersByTimeAsync(10000)
    expect(reportLoads(invoke)).toBe(4)
  })

  it('replaces the held lists only when the signature changes, holding queries newest first', async () => {
    const older = query({ seq: 1, ts: 1000.2 })
    const newer = query({ seq: 2, ts: 1000.4 })
    const { data } = profilingBackEnd({ reports: [report()], queries: [newer, older] })
    const poller = startPoller()
    await settle()
    const held = poller.reports.value
    expect(poller.queries.value).toEqual([newer, older])

    // Same counts and first elements: a change further down is not picked up.
    data.reports = [report({ wall_time_ms: 5 })]
    await vi.advanceTimersByTimeAsync(5000)
    expect(poller.reports.value).toBe(held)

    data.reports = [report({ key: 'r2' }), report()]
    await vi.advanceTimersByTimeAsync(5000)
    expect(poller.reports.value.map((item) => item.key)).toEqual(['r2', 'r1'])
  })

  it('a failing first load holds nothing, a later failure keeps the last data', async () => {
    const { data } = profilingBackEnd({ reports: [report()], queries: [query()] })
    data.fail = true
    const poller = startPoller()
    await settle()
    expect(poller.reports.value).toEqual([])
    expect(poller.loading.value).toBe(false)

    data.fail = false
    await vi.advanceTimersByTimeAsync(5000)
    expect(poller.reports.value).toHaveLength(1)

    data.fail = true
    await vi.advanceTimersByTimeAsync(5000)
    expect(poller.reports.value).toHaveLength(1)
    expect(poller.queries.value).toHaveLength(1)
  })

  it('drops a tick or refresh while a load is in flight, and uses the current project id', async () => {
    let answer
    const invoke = installBridge({
      list_profiling_reports: () => new Promise((resolve) => (answer = resolve)),
      list_profiling_queries: () => ({ queries: [] }),
    })
    const poller = startPoller()
    await settle()
    expect(poller.loading.value).toBe(true)

    await vi.advanceTimersByTimeAsync(12000)
    poller.refresh()
    expect(reportLoads(invoke)).toBe(1)

    answer({ reports: [] })
    await settle()
    expect(poller.loading.value).toBe(false)
    poller.projectId.value = 'p2'
    poller.refresh()
    await settle()
    expect(poller.refreshing.value).toBe(true)
    expect(invoke.mock.calls.at(-1)).toEqual(['list_profiling_queries', { id: 'p2' }, undefined])
  })
})

describe('ProjectProfiling', () => {
  let wrapper

  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
  })

  async function mountCard(status) {
    const router = createAppRouter(createMemoryHistory())
    router.push('/project/p1')
    await router.isReady()
    wrapper = mount(ProjectProfiling, { props: { projectId: 'p1', status }, global: { plugins: [router] } })
    return router
  }

  it('shows the counts and leads to the report', async () => {
    profilingBackEnd({ reports: [report(), report({ key: 'r2' })], queries: [query()] })
    const router = await mountCard({ installed: true, app_url: 'http://shop.test', warning: 'SPX is slow' })
    expect(wrapper.find('[data-test="profiling-sync"]').text()).toBe('Loading…')

    await settle()
    expect(wrapper.find('[data-test="profiling-sync"]').text()).toBe('2 requests · 1 SQL')
    expect(wrapper.find('button').text()).toBe('See profiling report 2')
    expect(wrapper.text()).toContain('SPX is slow')
    expect(wrapper.find('a').attributes()).toMatchObject({ href: 'http://shop.test', target: '_blank' })

    await wrapper.find('button').trigger('click')
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/project/p1/profiling')
  })

  it('shows an address that is no web address as plain text', async () => {
    profilingBackEnd()
    await mountCard({ installed: true, app_url: 'javascript:alert(1)', warning: null })
    expect(wrapper.find('a').exists()).toBe(false)
    expect(wrapper.text()).toContain('Browse: javascript:alert(1)')
  })
})
