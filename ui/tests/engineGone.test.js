// The real views while the container engine cannot be reached: the bridge answers as the back end
// does then, and only the views' own calls run.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import DashboardView from '../src/views/DashboardView.vue'
import { createAppRouter } from '../src/router.js'
import { STATUS_CACHE_MS, useProjectsStore } from '../src/stores/projects.js'
import { commandsCalled, installBridge, queueStatus } from './fakeBridge.js'
import { buttonLabelled, environment, laravelProject, mountProjectPage, settle } from './projectPage.js'

const UNREACHABLE = 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?'
const SETUP = { supported: true, brew_installed: false, docker_installed: true, ready: false, install_method: 'docker.io' }
const ENGINE_UP = { setup: { ...SETUP, ready: true }, docker: { available: true, installed: true, version: '27.1' } }
const ENGINE_GONE = { setup: SETUP, docker: { available: false, installed: true, version: null } }
const STOPPED_UNEXPECTEDLY = 'Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild.'
const INTERRUPTED = 'The last build was interrupted before it finished. Rebuild to finish it.'

// The back end with the engine gone: the list keeps the stored rows, the runtime check says so,
// and every call that needs the engine fails with docker's own words.
function engineGone(stored) {
  return {
    refresh_system_status: () => ENGINE_GONE,
    list_projects: () => [stored],
    get_environment_status: () => {
      throw UNREACHABLE
    },
  }
}

const runtimeCardShown = (wrapper) => wrapper.text().includes('Docker is not running')

// The project as it ran when the engine was last reached: the app and a queue worker up.
const RUNNING_CONTAINERS = [
  { name: 'harvoke-shop-app', image: 'serversideup/php:8.3-fpm-nginx', status: 'Up 4 minutes', ports: [] },
  { name: 'harvoke-shop-queue-1', image: 'serversideup/php:8.3-fpm-nginx', status: 'Up 4 minutes', ports: [] },
]
const QUEUE_RUNNING = queueStatus({ pending_count: 2 })

// The back end of a running project whose engine answers until `engine.up` turns false; then every
// call that needs it fails in docker's words.
function runningProjectBackEnd(engine, queue = QUEUE_RUNNING) {
  const needsEngine = (answer) => () => {
    if (!engine.up) throw UNREACHABLE
    return answer
  }
  return {
    refresh_system_status: () => (engine.up ? ENGINE_UP : ENGINE_GONE),
    get_environment_status: needsEngine(
      environment('running', { url: 'http://localhost:49153', containers: RUNNING_CONTAINERS }),
    ),
    get_queue_status: needsEngine(queue),
    list_queue_jobs: needsEngine({ pending: [], processing: [], delayed: [] }),
    list_failed_jobs: needsEngine([]),
    stop_environment: needsEngine(environment('stopped')),
  }
}

let wrapper

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('the runtime card while the engine is unreachable', () => {
  it('shows on the dashboard from its own calls, after the engine answered earlier', async () => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    const store = useProjectsStore()
    const running = laravelProject({ status: 'running', url: 'http://localhost:49153' })
    let invoke = installBridge({ refresh_system_status: () => ENGINE_UP, list_projects: () => [running] })
    await store.bootstrap()
    const router = createAppRouter(createMemoryHistory())
    await router.push('/')

    // The engine goes away while the window stays open; coming back to the dashboard later.
    await vi.advanceTimersByTimeAsync(STATUS_CACHE_MS)
    invoke = installBridge(engineGone(running))
    await store.loadProjects()
    wrapper = mount(DashboardView, { global: { plugins: [router] } })
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(true)
    expect(buttonLabelled(wrapper, 'Add project').attributes('disabled')).toBeDefined()
    expect(commandsCalled(invoke)).toEqual(['list_projects', 'refresh_system_status'])
  })

  it('shows on the project page, whose own status call names the unreachable engine', async () => {
    vi.useFakeTimers()
    const stored = laravelProject({ status: 'running' })
    const page = await mountProjectPage({ stored, handlers: engineGone(stored) })
    wrapper = page.wrapper
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(true)
    expect(page.store.docker.available).toBe(false)
  })

  it('Check again reads the open project status again once the engine is back', async () => {
    vi.useFakeTimers()
    const stored = laravelProject({ status: 'running', url: 'http://localhost:49153' })
    const page = await mountProjectPage({ stored, handlers: engineGone(stored) })
    wrapper = page.wrapper
    await settle()
    expect(runtimeCardShown(wrapper)).toBe(true)
    const statusCalls = () => commandsCalled(page.invoke).filter((name) => name === 'get_environment_status').length
    const before = statusCalls()

    // The engine comes back; the project's containers run again.
    page.invoke.mockImplementation((command) =>
      Promise.resolve(
        {
          refresh_system_status: ENGINE_UP,
          list_projects: [stored],
          get_environment_status: environment('running', { url: 'http://localhost:49153' }),
        }[command] ?? null,
      ),
    )
    await buttonLabelled(wrapper, 'Check again').trigger('click')
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(false)
    expect(statusCalls()).toBe(before + 1)
    expect(page.store.activeStatus.status).toBe('running')
    expect(wrapper.text()).toContain('Running')
  })
})

describe('the project page while the engine is away', () => {
  it('reads rows, worker state and status as unknown, never as running or Up', async () => {
    vi.useFakeTimers()
    const engine = { up: true }
    const page = await mountProjectPage({
      stored: laravelProject({ status: 'running', url: 'http://localhost:49153' }),
      handlers: runningProjectBackEnd(engine),
    })
    wrapper = page.wrapper
    await buttonLabelled(wrapper, 'Queues').trigger('click')
    await settle()
    expect(wrapper.text()).toContain('Up 4 minutes')
    expect(wrapper.text()).toContain('Running')
    expect(buttonLabelled(wrapper, 'Stop').attributes('disabled')).toBeUndefined()

    // The engine goes away; the queue panel's next poll meets it.
    engine.up = false
    await vi.advanceTimersByTimeAsync(5000)
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(true)
    expect(wrapper.text()).not.toContain('Up 4 minutes')
    expect(wrapper.text()).not.toContain('Running')
    const statusCells = wrapper.findAll('tbody tr').map((row) => row.findAll('td')[2].text())
    expect(statusCells).toEqual(['Unknown', 'Unknown'])
    expect(buttonLabelled(wrapper, 'Shell').attributes('disabled')).toBeDefined()
    expect(wrapper.text()).toContain(UNREACHABLE)
    const queuePanel = wrapper.findAll('section').find((section) => section.text().startsWith('Queue jobs'))
    for (const label of ['Start', 'Stop', 'Restart']) {
      const button = queuePanel.findAll('button').find((candidate) => candidate.text() === label)
      expect(button.attributes('disabled'), label).toBeDefined()
    }
  })

  it('clears the errors that were about the engine once Check again finds it', async () => {
    vi.useFakeTimers()
    const engine = { up: false }
    const stored = laravelProject({ status: 'running', url: 'http://localhost:49153' })
    const page = await mountProjectPage({ stored, handlers: runningProjectBackEnd(engine), docker: ENGINE_GONE.docker })
    wrapper = page.wrapper
    await settle()

    await buttonLabelled(wrapper, 'Stop').trigger('click')
    await settle()
    const redBoxes = () => wrapper.findAll('[data-message-box="red"]').map((box) => box.text())
    expect(redBoxes()).toEqual([UNREACHABLE])

    engine.up = true
    await buttonLabelled(wrapper, 'Check again').trigger('click')
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(false)
    expect(redBoxes()).toEqual([])
    expect(wrapper.text()).toContain('Up 4 minutes')
  })

  it('drops a Build that failed for want of the engine once Check again finds it', async () => {
    vi.useFakeTimers()
    const engine = { up: true }
    const failure = `Failed at Create network: ${UNREACHABLE}`
    const page = await mountProjectPage({
      stored: laravelProject({ status: 'stopped' }),
      handlers: {
        ...runningProjectBackEnd(engine),
        get_environment_status: () => {
          if (!engine.up) throw UNREACHABLE
          return environment('stopped')
        },
        get_environment_log: () => ['Create network', UNREACHABLE],
        // The engine goes away as the build begins: its first step meets it, and the row says error.
        start_environment: () => {
          engine.up = false
          page.stored = laravelProject({ status: 'error' })
          return environment('error', {
            message: failure,
            steps: [{ name: 'Create network', status: 'error', message: UNREACHABLE }],
          })
        },
      },
    })
    wrapper = page.wrapper
    const redBoxes = () => wrapper.findAll('[data-message-box="red"]').map((box) => box.text())

    await buttonLabelled(wrapper, 'Build').trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    expect(runtimeCardShown(wrapper)).toBe(true)
    expect(redBoxes()).toEqual([failure])
    expect(wrapper.text()).toContain('Build failed')
    expect(wrapper.text()).toContain('Workflow')

    engine.up = true
    await buttonLabelled(wrapper, 'Check again').trigger('click')
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(false)
    expect(redBoxes()).toEqual([])
    expect(wrapper.text()).not.toContain('Build failed')
    expect(wrapper.text()).not.toContain('Workflow')
    expect(wrapper.text()).not.toContain(UNREACHABLE)
  })

  it('reloads the queue panel the moment Check again finds the engine, not at its next poll', async () => {
    vi.useFakeTimers()
    const engine = { up: true }
    const page = await mountProjectPage({
      stored: laravelProject({ status: 'running', url: 'http://localhost:49153' }),
      // Nothing waits: the panel polls every 5 seconds.
      handlers: runningProjectBackEnd(engine, queueStatus()),
    })
    wrapper = page.wrapper
    await buttonLabelled(wrapper, 'Queues').trigger('click')
    await settle()
    const queuePanel = () => wrapper.findAll('section').find((section) => section.text().startsWith('Queue jobs'))
    expect(queuePanel().text()).toContain('1 queue · manage in Containers below')

    // The engine goes away; the panel's next poll meets it.
    engine.up = false
    await vi.advanceTimersByTimeAsync(5000)
    await settle()
    expect(queuePanel().text()).toContain(UNREACHABLE)

    // Back well before the panel's next poll.
    engine.up = true
    await vi.advanceTimersByTimeAsync(1000)
    await buttonLabelled(wrapper, 'Check again').trigger('click')
    await settle()

    expect(runtimeCardShown(wrapper)).toBe(false)
    expect(queuePanel().text()).not.toContain(UNREACHABLE)
    expect(queuePanel().text()).toContain('1 queue · manage in Containers below')
  })
})

describe('a project stored as error', () => {
  it.each([
    ['its containers stopped under it', STOPPED_UNEXPECTEDLY],
    ['its build was cut off by the program ending', INTERRUPTED],
  ])('opens with the reason its status carries: %s', async (_case, reason) => {
    vi.useFakeTimers()
    const page = await mountProjectPage({
      stored: laravelProject({ status: 'error' }),
      handlers: { get_environment_status: () => environment('error', { message: reason }) },
    })
    wrapper = page.wrapper

    expect(wrapper.text()).toContain(reason)
    expect(wrapper.text()).toContain('Error')
    // Nothing of a build of this window is shown: only the reason.
    expect(wrapper.text()).not.toContain('Build failed')
  })

  it('drops the reason once the project runs again', async () => {
    vi.useFakeTimers()
    let live = environment('error', { message: STOPPED_UNEXPECTEDLY })
    const page = await mountProjectPage({
      stored: laravelProject({ status: 'error' }),
      handlers: { get_environment_status: () => live },
    })
    wrapper = page.wrapper
    expect(wrapper.text()).toContain(STOPPED_UNEXPECTEDLY)

    live = environment('stopped')
    page.stored = laravelProject({ status: 'stopped' })
    page.wrapper.unmount()
    await page.open()
    wrapper = page.wrapper
    expect(wrapper.text()).not.toContain(STOPPED_UNEXPECTEDLY)
  })
})
