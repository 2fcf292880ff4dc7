import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { STATUS_CACHE_MS, useProjectsStore } from '../src/stores/projects.js'
import { commandsCalled, installBridge, project } from './fakeBridge.js'
import { answersInTurn } from './pending.js'
import { api } from '../src/api.js'

const SYSTEM = {
  setup: { ready: true },
  docker: { available: true, installed: true, version: '27.1' },
}

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function environment(status, extra = {}) {
  return { project_id: 'p1', status, health: 'healthy', containers: [], message: null, steps: [], ...extra }
}

let store

beforeEach(() => {
  setActivePinia(createPinia())
  store = useProjectsStore()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('system refresh', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 })
  })

  it('answers from the cache for 10 seconds after a completed refresh', async () => {
    const invoke = installBridge({ refresh_system_status: () => SYSTEM })
    await store.refreshSystem()
    expect(store.docker).toEqual(SYSTEM.docker)

    vi.setSystemTime(1_000_000 + STATUS_CACHE_MS - 1)
    await store.refreshSystem()
    await store.refreshSystem()
    expect(invoke).toHaveBeenCalledTimes(1)

    vi.setSystemTime(1_000_000 + STATUS_CACHE_MS)
    const both = await Promise.all([store.refreshSystem(), store.refreshSystem()])
    expect(invoke).toHaveBeenCalledTimes(2)
    expect(both).toEqual([SYSTEM, SYSTEM])
  })

  it('shares one in-flight call, while a forced call always asks the back end', async () => {
    const pending = deferred()
    const invoke = installBridge({ refresh_system_status: () => pending.promise })

    const first = store.refreshSystem()
    const second = store.refreshSystem()
    const forced = store.refreshSystem({ force: true })
    await vi.advanceTimersByTimeAsync(0)
    expect(invoke).toHaveBeenCalledTimes(2)

    pending.resolve(SYSTEM)
    await expect(Promise.all([first, second, forced])).resolves.toEqual([SYSTEM, SYSTEM, SYSTEM])
    await store.refreshSystem({ force: true })
    expect(invoke).toHaveBeenCalledTimes(3)
  })

  it('keeps the newest answer when an older call answers after it', async () => {
    const older = deferred()
    const newer = deferred()
    const STALE = { setup: { ready: false }, docker: { available: false } }
    const invoke = installBridge({ refresh_system_status: answersInTurn(older.promise, newer.promise) })

    const first = store.refreshSystem()
    const forced = store.refreshSystem({ force: true })
    newer.resolve(SYSTEM)
    await expect(forced).resolves.toEqual(SYSTEM)
    older.resolve(STALE)
    await expect(first).resolves.toEqual(SYSTEM)

    expect(store.docker).toEqual(SYSTEM.docker)
    expect(store.setupStatus).toEqual(SYSTEM.setup)
    await store.refreshSystem()
    expect(invoke).toHaveBeenCalledTimes(2)
  })

  it('rejects every waiter on failure and keeps the previous status', async () => {
    let fail = false
    installBridge({
      refresh_system_status: () => {
        if (fail) throw 'docker probe failed'
        return SYSTEM
      },
    })
    await store.refreshSystem()
    fail = true
    vi.setSystemTime(1_000_000 + STATUS_CACHE_MS)

    const waiters = [store.refreshSystem({ force: true }), store.refreshSystem()]
    for (const waiter of waiters) await expect(waiter).rejects.toBe('docker probe failed')
    expect(store.docker).toEqual(SYSTEM.docker)
  })

  it.each([
    ['never starts', () => false, 60, false],
    ['answers on the third try', (n) => n >= 3, 3, true],
  ])('waitForDocker when Docker %s', async (_, availableOnTry, expectedCalls, expected) => {
    let tries = 0
    installBridge({
      refresh_system_status: () => ({ ...SYSTEM, docker: { available: availableOnTry(++tries) } }),
    })

    const waiting = store.waitForDocker()
    await vi.advanceTimersByTimeAsync(expectedCalls * 2000 - 1)
    expect(tries).toBe(expectedCalls)
    await vi.advanceTimersByTimeAsync(1)

    await expect(waiting).resolves.toBe(expected)
    expect(tries).toBe(expectedCalls)
  })
})

describe('project list', () => {
  it('bootstraps once: system refresh and list load together', async () => {
    const invoke = installBridge({
      refresh_system_status: () => SYSTEM,
      list_projects: () => [project()],
    })

    await store.bootstrap()
    await store.bootstrap()

    expect(commandsCalled(invoke).sort()).toEqual(['list_projects', 'refresh_system_status'])
    expect(store.projects).toEqual([project()])
    expect(store.bootstrapped).toBe(true)
  })

  it('a failed system refresh rejects the bootstrap while the list still loads', async () => {
    installBridge({
      refresh_system_status: () => {
        throw 'no docker'
      },
      list_projects: () => [project()],
    })

    await expect(store.bootstrap()).rejects.toBe('no docker')
    await vi.waitFor(() => expect(store.projects).toHaveLength(1))
  })

  it('keeps the list and records the error text when a load fails', async () => {
    let fail = false
    installBridge({
      list_projects: () => {
        if (fail) throw 'database is locked'
        return [project()]
      },
    })
    await store.loadProjects()
    fail = true

    await expect(store.loadProjects()).resolves.toBeUndefined()

    expect(store.error).toBe('database is locked')
    expect(store.projects).toEqual([project()])
    expect(store.loading).toBe(false)
  })

  it('drops a deleted project, and keeps it when the delete fails', async () => {
    let fail = true
    installBridge({
      list_projects: () => [project(), project({ id: 'p2' })],
      delete_project: () => {
        if (fail) throw 'Project not found'
        return null
      },
    })
    await store.loadProjects()

    await expect(store.removeProject('p1')).rejects.toBe('Project not found')
    expect(store.projects).toHaveLength(2)
    fail = false
    await store.removeProject('p1')
    expect(store.projects.map((p) => p.id)).toEqual(['p2'])
  })

  it('exposes with empty options and waits for the list reload', async () => {
    const invoke = installBridge({
      expose_environment: () => ({ url: 'https://x.trycloudflare.com' }),
      list_projects: () => [project({ exposed: true })],
    })

    const result = await store.exposeProject('p1')

    expect(result.url).toBe('https://x.trycloudflare.com')
    expect(invoke).toHaveBeenCalledWith('expose_environment', { id: 'p1', options: {} }, undefined)
    expect(store.projects[0].exposed).toBe(true)
  })
})

describe('build-log runner', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  function buildBridge(build) {
    let reads = 0
    return installBridge({
      start_environment: () => build.promise,
      restart_environment: () => build.promise,
      list_projects: () => [],
      get_environment_log: ({ tail }) => [`read ${++reads} tail ${tail}`],
    })
  }

  it.each([
    ['running', []],
    ['error', ['read 4 tail 500']],
  ])('polls the log while the build runs; an answer "%s" leaves %j', async (status, logAfter) => {
    const build = deferred()
    const invoke = buildBridge(build)

    const starting = store.startProject('p1', true)
    expect(store.environmentStarting).toBe(true)
    await vi.advanceTimersByTimeAsync(800)
    expect(store.environmentLog).toEqual(['read 3 tail 300'])

    build.resolve(environment(status))
    await vi.advanceTimersByTimeAsync(400)
    await expect(starting).resolves.toEqual(environment(status))

    expect(store.environmentLog).toEqual(logAfter)
    expect(store.environmentStarting).toBe(false)
    expect(store.activeStatus.status).toBe(status)
    expect(invoke).toHaveBeenCalledWith('start_environment', { id: 'p1', allowHostsEdit: true }, undefined)
    expect(commandsCalled(invoke)).toContain('list_projects')
  })

  it.each([
    ['running', []],
    ['error', ['refresh_system_status']],
  ])('after an answer "%s" asks for the system status %j', async (status, asked) => {
    const build = deferred()
    const invoke = buildBridge(build)
    const starting = store.startProject('p1')
    build.resolve(environment(status))
    await vi.advanceTimersByTimeAsync(400)
    await starting
    expect(commandsCalled(invoke).filter((name) => name === 'refresh_system_status')).toEqual(asked)
  })

  it('passes a failed call on and keeps the last lines', async () => {
    const build = deferred()
    const invoke = buildBridge(build)

    const restarting = store.restartProject('p1')
    await vi.advanceTimersByTimeAsync(0)
    build.reject('Project not found')
    const outcome = expect(restarting).rejects.toBe('Project not found')
    await vi.advanceTimersByTimeAsync(400)
    await outcome

    expect(store.environmentLog).toEqual(['read 2 tail 500'])
    expect(store.environmentStarting).toBe(false)
    expect(invoke).toHaveBeenCalledWith('restart_environment', { id: 'p1', allowHostsEdit: false }, undefined)
  })

  it('keeps the old lines when a log read fails and never has two reads outstanding', async () => {
    const build = deferred()
    let outstanding = 0
    let most = 0
    let fail = false
    installBridge({
      start_environment: () => build.promise,
      list_projects: () => [],
      get_environment_log: async () => {
        most = Math.max(most, ++outstanding)
        await new Promise((resolve) => setTimeout(resolve, 1000))
        outstanding--
        if (fail) throw 'log unreadable'
        return ['line']
      },
    })

    const starting = store.startProject('p1')
    await vi.advanceTimersByTimeAsync(1500)
    fail = true
    build.resolve(environment('error'))
    await vi.advanceTimersByTimeAsync(5000)
    await starting

    expect(most).toBe(1)
    expect(store.environmentLog).toEqual(['line'])
  })
})

describe('status refresh', () => {
  const failedStart = environment('error', {
    message: 'Failed at: Start database',
    steps: [{ name: 'Start database', status: 'error', message: 'port busy' }],
  })

  async function afterFailedStart(storedStatus) {
    const invoke = installBridge({
      start_environment: () => failedStart,
      get_environment_log: () => ['boom'],
      get_environment_status: () => environment(storedStatus === 'error' ? 'stopped' : storedStatus, { message: 'fresh' }),
      list_projects: () => [project({ status: storedStatus })],
      stop_environment: () => environment('stopped'),
    })
    vi.useFakeTimers()
    const starting = store.startProject('p1')
    await vi.runAllTimersAsync()
    await starting
    vi.useRealTimers()
    return invoke
  }

  it.each(['error', 'running', 'stopped'])(
    'keeps the failed start with its log while the live status reads %s, and drops it after a stop',
    async (stored) => {
      await afterFailedStart(stored)

      // A build can fail after the app container came up (or before any container exists).
      await store.refreshStatus('p1')
      expect(store.projects[0].status).toBe(stored)
      expect(store.lastStarts.p1).toMatchObject({ failed: failedStart, log: ['boom'], hostsNotAdded: null })

      await store.stopProject('p1')
      expect(store.lastStarts.p1).toBeUndefined()
    },
  )

  it('remembers why the hosts entry was not added until the next start', async () => {
    const note = 'The hosts entry for shop.test was not added, so the app uses its localhost address. Reason: no pkexec'
    const ready = environment('running', { message: 'Environment is ready' })
    const backendNote = environment('running', {
      message:
        'Environment is ready, but the hosts entry for shop.test was not added, so the app uses its localhost ' +
        'address. Reason: Request dismissed',
      steps: [{ name: 'Configure /etc/hosts', status: 'error', message: 'Request dismissed' }],
    })
    let answer = ready
    installBridge({ start_environment: () => answer, get_environment_log: () => [], list_projects: () => [project()] })
    vi.useFakeTimers()
    const startAndSettle = async (...args) => {
      const starting = store.startProject(...args)
      await vi.runAllTimersAsync()
      await starting
    }

    await startAndSettle('p1', false, note)
    expect(store.lastStarts.p1).toMatchObject({ failed: null, log: [], hostsNotAdded: note })
    answer = backendNote
    await startAndSettle('p1', true)
    expect(store.lastStarts.p1.hostsNotAdded).toBe(backendNote.message)
    answer = ready
    await startAndSettle('p1', true)
    expect(store.lastStarts.p1).toBeUndefined()
    vi.useRealTimers()
  })

  it('takes the live status for the controls after a failed start', async () => {
    await afterFailedStart('running')
    expect(store.activeStatus).toMatchObject({ status: 'running', message: 'fresh' })
  })

  it('drops the failed start once the stored row changes after it, not for the catch-up of the live state', async () => {
    let row = project({ status: 'error', updated_at: 'T0' })
    installBridge({
      start_environment: () => failedStart,
      get_environment_log: () => ['boom'],
      // The first check after the build stores the live state; that is no change of the project.
      get_environment_status: () => {
        row = { ...row, status: 'running', updated_at: 'T1' }
        return environment('running')
      },
      list_projects: () => [row],
    })
    vi.useFakeTimers()
    const starting = store.startProject('p1')
    await vi.runAllTimersAsync()
    await starting
    vi.useRealTimers()
    await store.loadProjects()
    expect(store.lastStarts.p1?.failed).toEqual(failedStart)

    // A start through the MCP server stores the row again.
    row = { ...row, updated_at: 'T2' }
    await store.loadProjects()
    expect(store.lastStarts.p1).toBeUndefined()
  })

  it('runs the reads that store the live state one at a time; a waiting listing is shared', async () => {
    let outstanding = 0
    let most = 0
    const read = (answer) => async () => {
      most = Math.max(most, ++outstanding)
      await new Promise((resolve) => setTimeout(resolve, 10))
      outstanding--
      return answer
    }
    const invoke = installBridge({
      list_projects: read([project()]),
      get_environment_status: read(environment('stopped')),
    })

    await Promise.all([store.refreshStatus('p1'), store.loadProjects(), store.loadProjects(), store.loadProjects()])

    expect(most).toBe(1)
    expect(commandsCalled(invoke)).toEqual(['get_environment_status', 'list_projects'])
  })

  it.each([
    ['stop', () => store.stopProject('p1')],
    ['dismiss', () => store.dismissEnvironmentUi('p1')],
  ])('%s forgets the failed start', async (_, forget) => {
    await afterFailedStart('error')

    await forget()
    expect(store.activeStatus.steps).toEqual([])
    expect(store.lastStarts.p1).toBeUndefined()
  })

  it('dismiss does nothing while a build runs', async () => {
    const build = deferred()
    installBridge({ start_environment: () => build.promise, get_environment_log: () => ['line'], list_projects: () => [] })
    vi.useFakeTimers()
    const starting = store.startProject('p1')
    await vi.advanceTimersByTimeAsync(0)

    store.dismissEnvironmentUi('p1')
    expect(store.environmentLog).toEqual(['line'])

    build.resolve(environment('running'))
    await vi.runAllTimersAsync()
    await starting
  })
})

describe('the engine going away', () => {
  const DAEMON_GONE =
    'docker ps -a --filter name=harvoke-shop --format {{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}} failed: ' +
    'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?'
  const ENGINE_STOPPED = { setup: { ready: false }, docker: { available: false, installed: true, version: null } }

  function engineGoneBridge(extra = {}) {
    return installBridge({
      refresh_system_status: () => ENGINE_STOPPED,
      get_environment_status: () => {
        throw DAEMON_GONE
      },
      list_queue_jobs: () => {
        throw 'docker exec harvoke-shop-app failed: Cannot connect to the Docker daemon at unix:///home/dev/.colima/default/docker.sock. Is the docker daemon running?'
      },
      list_projects: () => [project({ status: 'running' })],
      ...extra,
    })
  }

  it.each([
    ['a status call', () => store.refreshStatus('p1')],
    ['a list call', () => api.listQueueJobs('p1', 50)],
  ])('%s that cannot reach the engine re-checks Docker at once', async (_, failingCall) => {
    store.docker = SYSTEM.docker
    const invoke = engineGoneBridge()

    await expect(failingCall()).rejects.toBeTruthy()
    await vi.waitFor(() => expect(store.docker).toEqual(ENGINE_STOPPED.docker))
    expect(commandsCalled(invoke).filter((name) => name === 'refresh_system_status')).toHaveLength(1)
  })

  it('asks no more once the card shows, nor for failures of another kind', async () => {
    store.docker = SYSTEM.docker
    const invoke = engineGoneBridge({
      get_logs: () => {
        throw 'Project not found'
      },
    })
    await expect(api.getLogs('p1', 100)).rejects.toBe('Project not found')
    await expect(store.refreshStatus('p1')).rejects.toBe(DAEMON_GONE)
    await vi.waitFor(() => expect(store.docker.available).toBe(false))
    await expect(store.refreshStatus('p1')).rejects.toBe(DAEMON_GONE)
    await expect(api.listQueueJobs('p1', 50)).rejects.toBeTruthy()
    expect(commandsCalled(invoke).filter((name) => name === 'refresh_system_status')).toHaveLength(1)
  })
})

describe('a start that runs', () => {
  it('is listed as starting even after an earlier start failed', async () => {
    const build = deferred()
    let listed = 'error'
    installBridge({
      start_environment: () => build.promise,
      get_environment_log: () => [],
      list_projects: () => [project({ status: listed })],
    })
    vi.useFakeTimers()
    const first = store.startProject('p1')
    build.resolve(environment('error', { message: 'Failed at Start app: boom' }))
    await vi.runAllTimersAsync()
    await first
    expect(store.projects[0].status).toBe('error')

    // The back end keeps the row "starting" while the next build runs.
    const next = deferred()
    installBridge({
      start_environment: () => next.promise,
      get_environment_log: () => [],
      list_projects: () => [project({ status: listed })],
    })
    const second = store.startProject('p1')
    listed = 'starting'
    await store.loadProjects()
    expect(store.projects[0].status).toBe('starting')

    listed = 'running'
    next.resolve(environment('running'))
    await vi.runAllTimersAsync()
    await second
    await store.loadProjects()
    expect(store.projects[0].status).toBe('running')
  })
})
