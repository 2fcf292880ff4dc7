import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resolveConfirm, useConfirmState } from '../src/confirm.js'
import { decideHostsEdit } from '../src/decideHostsEdit.js'
import { useGoHome } from '../src/useGoHome.js'
import { commandsCalled, installBridge } from './fakeBridge.js'
import { argsOf, buttonLabelled, environment, laravelProject, mountProjectPage, settle } from './projectPage.js'

let page

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  page?.wrapper.unmount()
  page = null
  resolveConfirm(false)
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function deferred() {
  let resolve
  const promise = new Promise((res) => (resolve = res))
  return { promise, resolve }
}

const messageBoxes = (tone) => page.wrapper.findAll(`[data-message-box="${tone}"]`).map((box) => box.text())

async function press(label) {
  await buttonLabelled(page.wrapper, label).trigger('click')
  await settle()
}

describe('decideHostsEdit', () => {
  const fail = (text) => () => {
    throw text
  }

  it.each([
    ['no hosts entries', { use_hosts: false }, {}, false, []],
    ['entry present', {}, { check_hosts: () => ({ configured: true, supported: true }) }, true, ['check_hosts']],
    [
      'entry added at the prompt',
      {},
      { check_hosts: () => ({ configured: false, supported: true }), configure_hosts: () => ({ success: true }) },
      true,
      ['check_hosts', 'configure_hosts'],
    ],
    [
      'prompt declined',
      {},
      { check_hosts: () => ({ configured: false, supported: true }), configure_hosts: () => ({ success: false }) },
      false,
      ['check_hosts', 'configure_hosts'],
    ],
    ['editing unsupported', {}, { check_hosts: () => ({ configured: false, supported: false }) }, false, ['check_hosts']],
  ])('%s', async (_, overrides, handlers, expected, commands) => {
    const invoke = installBridge(handlers)

    await expect(decideHostsEdit(laravelProject({ use_hosts: true, ...overrides }))).resolves.toMatchObject({
      allowHostsEdit: expected,
    })

    expect(commandsCalled(invoke)).toEqual(commands)
    if (commands.length) expect(invoke.mock.calls[0][1]).toEqual({ domain: 'shop.test' })
  })

  it.each([
    ['the check', { check_hosts: fail('hosts unreadable') }, 'hosts unreadable'],
    [
      'the prompt',
      { check_hosts: () => ({ configured: false, supported: true }), configure_hosts: fail('pkexec failed') },
      'pkexec failed',
    ],
  ])('a failure of %s rejects with its text', async (_, handlers, text) => {
    installBridge(handlers)
    await expect(decideHostsEdit(laravelProject({ use_hosts: true }))).rejects.toBe(text)
  })
})

describe('useGoHome', () => {
  it.each([
    ['succeeds', () => Promise.resolve(), 1],
    ['fails', () => Promise.reject(new Error('navigation aborted')), 0],
  ])('shares one flag across pages and clears it when the navigation %s', async (_, push, reloads) => {
    const store = { loadProjects: vi.fn() }
    const router = { push: vi.fn(push) }
    const wizard = useGoHome(store)
    const projectPage = useGoHome(store)

    const going = wizard.goHome(router).catch(() => {})
    expect(projectPage.navigatingHome.value).toBe(true)
    await projectPage.goHome(router)
    await vi.advanceTimersByTimeAsync(50)
    await going

    expect(router.push).toHaveBeenCalledTimes(1)
    expect(router.push).toHaveBeenCalledWith('/')
    expect(store.loadProjects).toHaveBeenCalledTimes(reloads)
    expect(projectPage.navigatingHome.value).toBe(false)
  })
})

describe('project page', () => {
  it('loads the project: header, summary tiles, and the tools reads', async () => {
    page = await mountProjectPage({ stored: laravelProject({ status: 'running', url: 'http://shop.test' }) })

    const text = page.wrapper.text()
    expect(text).toContain('Shop')
    expect(text).toContain('Running')
    expect(text).toContain('Local · http://shop.test')
    expect(page.wrapper.findAll('dt').map((tile) => tile.text())).toEqual([
      'Stack',
      'Laravel',
      'PHP',
      'Database',
      'Cache',
      'Queue driver',
    ])
    expect(page.wrapper.findAll('dd').map((tile) => tile.text())).toContain('PostgreSQL')
    expect(commandsCalled(page.invoke)).toEqual(
      expect.arrayContaining([
        'maintain_ai',
        'get_environment_status',
        'get_expose_status',
        'get_profiling_status',
        'get_colima_boost',
        'list_installed_ides',
        'check_ai_connected',
      ]),
    )
    expect(page.wrapper.find('a[href="http://shop.test"]').attributes('target')).toBe('_blank')
  })

  it('shows only "Project not found" for an unknown identifier', async () => {
    page = await mountProjectPage({ stored: laravelProject({ id: 'other' }) })
    expect(page.wrapper.text()).toBe('Project not found')
  })

  it('builds: polls the log while the build runs, then shows a failed build with its steps', async () => {
    const build = deferred()
    let reads = 0
    page = await mountProjectPage({
      handlers: {
        start_environment: () => build.promise,
        get_environment_log: ({ tail }) => [`read ${++reads} tail ${tail}`],
      },
    })

    await press('Build')
    expect(argsOf(page.invoke, 'start_environment')).toEqual([{ id: 'p1', allowHostsEdit: false }])
    expect(commandsCalled(page.invoke)).not.toContain('check_hosts')
    expect(page.wrapper.text()).toContain('Building…')
    expect(page.wrapper.text()).toContain('Starting')
    expect(buttonLabelled(page.wrapper, 'Stop').attributes()).toHaveProperty('disabled')

    // A second press while the build runs does nothing.
    page.wrapper.findComponent({ name: 'ProjectActionBar' }).vm.$emit('start')
    await vi.advanceTimersByTimeAsync(800)
    expect(argsOf(page.invoke, 'start_environment')).toHaveLength(1)
    expect(argsOf(page.invoke, 'get_environment_log')).toEqual([{ tail: 300 }, { tail: 300 }, { tail: 300 }])
    expect(page.wrapper.text()).toContain('read 3 tail 300')

    page.stored = laravelProject({ status: 'error' })
    build.resolve(
      environment('error', {
        message: 'Failed at: Start database',
        steps: [
          { name: 'Create network', status: 'done', message: null },
          { name: 'Start database', status: 'error', message: 'port 5432\nalready in use' },
        ],
      }),
    )
    await vi.advanceTimersByTimeAsync(400)

    expect(argsOf(page.invoke, 'get_environment_log').at(-1)).toEqual({ tail: 500 })
    expect(argsOf(page.invoke, 'get_environment_log')).toHaveLength(4)
    const text = page.wrapper.text()
    expect(text).toContain('Build failed')
    expect(text).toContain('read 4 tail 500')
    expect(text).toContain('Workflow')
    expect(page.wrapper.findAll('li').map((step) => step.text())).toEqual([
      '✓Create network',
      '✕Start databaseport 5432\nalready in use',
    ])
    expect(messageBoxes('red')).toEqual(['Failed at: Start database'])
    expect(commandsCalled(page.invoke)).not.toContain('get_profiling_status')
  })

  it('a failed build keeps its failure in view while the controls follow the running containers', async () => {
    const rebuild = deferred()
    let buildLog = ['migrate: could not find driver']
    page = await mountProjectPage({
      handlers: {
        start_environment: () => {
          // The migrations failed after the app container came up: the live status reads running.
          page.stored = laravelProject({ status: 'running', updated_at: '2026-12-17T10:00:00+00:00' })
          return environment('error', {
            message: 'Failed at Run migrations: could not find driver',
            steps: [
              { name: 'Start app', status: 'done', message: null },
              { name: 'Run migrations', status: 'error', message: 'could not find driver' },
            ],
          })
        },
        restart_environment: () => rebuild.promise,
        stop_environment: () => environment('stopped'),
        get_environment_log: () => buildLog,
        get_queue_status: () => null,
      },
    })
    const showsFailure = () => {
      const text = page.wrapper.text()
      expect(messageBoxes('red')).toEqual(['Failed at Run migrations: could not find driver'])
      expect(text).toContain('Build failed')
      expect(text).toContain('migrate: could not find driver')
      expect(page.wrapper.findAll('li').map((step) => step.text())).toEqual([
        '✓Start app',
        '✕Run migrationscould not find driver',
      ])
    }
    const followsRunningContainers = async () => {
      expect(page.wrapper.find('header span').text()).toBe('Running')
      expect(buttonLabelled(page.wrapper, 'Stop').attributes()).not.toHaveProperty('disabled')
      expect(buttonLabelled(page.wrapper, 'Build')).toBeUndefined()
      await press('Console')
      expect(page.wrapper.text()).toContain('Console')
      expect(page.wrapper.findComponent({ name: 'ProjectConsole' }).exists()).toBe(true)
      await press('Hide console')
    }

    await press('Build')
    await vi.advanceTimersByTimeAsync(400)
    showsFailure()
    await followsRunningContainers()

    // The wizard opens the page once its build has answered: the failure is still there.
    page.wrapper.unmount()
    await page.open()
    showsFailure()
    await followsRunningContainers()

    // While a new build runs the old failure is hidden; a build that ends running leaves none.
    buildLog = ['→ Create network…']
    await press('Rebuild')
    expect(messageBoxes('red')).toEqual([])
    expect(page.wrapper.text()).not.toContain('Workflow')
    expect(page.wrapper.text()).not.toContain('migrate: could not find driver')
    rebuild.resolve(environment('running'))
    await vi.advanceTimersByTimeAsync(400)
    expect(messageBoxes('red')).toEqual([])
    expect(page.wrapper.text()).not.toContain('Workflow')
  })

  it.each([
    ['started through the MCP server', { status: 'running', updated_at: '2026-12-17T10:05:00+00:00' }],
    ['stopped through the MCP server', { status: 'stopped', updated_at: '2026-12-17T10:05:00+00:00' }],
    ['restarted by a Normal/Boost switch, ending in error', { status: 'error', updated_at: '2026-12-17T10:05:00+00:00' }],
  ])('the failure is dropped once the stored row changes after it: %s', async (_, row) => {
    page = await mountProjectPage({
      handlers: {
        start_environment: () => {
          page.stored = laravelProject({ status: 'error', updated_at: '2026-12-17T10:00:00+00:00' })
          return environment('error', {
            message: 'Failed at Composer install: invalid JSON',
            steps: [{ name: 'Composer install', status: 'error', message: 'invalid JSON' }],
          })
        },
        get_environment_status: () => environment(page.stored.status === 'running' ? 'running' : 'stopped'),
        get_environment_log: () => ['composer: invalid JSON'],
      },
    })
    await press('Build')
    await vi.advanceTimersByTimeAsync(400)
    page.wrapper.unmount()
    await page.open()
    expect(messageBoxes('red')).toEqual(['Failed at Composer install: invalid JSON'])

    page.stored = laravelProject(row)
    page.wrapper.unmount()
    await page.open()
    expect(messageBoxes('red')).toEqual([])
    expect(page.wrapper.text()).not.toContain('Build failed')
    expect(page.wrapper.text()).not.toContain('Workflow')
  })

  it('tells why the hosts entry was not added when the administrator prompt cannot be raised', async () => {
    const reason = 'Could not request admin access: pkexec is not installed'
    page = await mountProjectPage({
      stored: laravelProject({ use_hosts: true }),
      handlers: {
        check_hosts: () => ({ domain: 'shop.test', configured: false, ip: '127.0.0.1', supported: true }),
        configure_hosts: () => ({ success: false, configured: false, message: reason }),
        start_environment: () => {
          page.stored = laravelProject({ use_hosts: true, status: 'running', url: 'http://localhost:49153' })
          return environment('running', { url: 'http://localhost:49153', message: 'Environment is ready' })
        },
        get_environment_log: () => [],
      },
    })

    await press('Build')
    await vi.advanceTimersByTimeAsync(400)

    expect(argsOf(page.invoke, 'start_environment')).toEqual([{ id: 'p1', allowHostsEdit: false }])
    expect(messageBoxes('amber')).toEqual([
      `The hosts entry for shop.test was not added, so the app uses its localhost address. Reason: ${reason}`,
    ])
    expect(messageBoxes('red')).toEqual([])
    expect(page.wrapper.text()).toContain('Local · http://localhost:49153')
  })

  it("never shows another project's failure", async () => {
    page = await mountProjectPage({ stored: laravelProject({ status: 'error' }) })
    expect(messageBoxes('red')).toEqual([])

    // The build of another project ends while this page is open.
    page.store.activeStatus = environment('error', { project_id: 'other', message: 'Failed at Composer install' })
    await settle()
    expect(messageBoxes('red')).toEqual([])
  })

  it('a failed hosts check shows its text and sends no start', async () => {
    page = await mountProjectPage({
      stored: laravelProject({ use_hosts: true }),
      handlers: {
        check_hosts: () => {
          throw 'Failed to read /etc/hosts'
        },
      },
    })

    await press('Build')

    expect(messageBoxes('red')).toEqual(['Failed to read /etc/hosts'])
    expect(commandsCalled(page.invoke)).not.toContain('start_environment')
    expect(buttonLabelled(page.wrapper, 'Build').attributes()).not.toHaveProperty('disabled')
  })

  it.each([
    ['Stop', 'stop_environment', { id: 'p1' }],
    ['Rebuild', 'restart_environment', { id: 'p1', allowHostsEdit: false }],
  ])('"%s" runs %s without asking', async (label, command, args) => {
    page = await mountProjectPage({
      stored: laravelProject({ status: 'running' }),
      handlers: {
        stop_environment: () => environment('stopped'),
        restart_environment: () => environment('running'),
        get_environment_log: () => [],
      },
    })

    await press(label)
    await vi.advanceTimersByTimeAsync(400)

    expect(useConfirmState().open).toBe(false)
    expect(argsOf(page.invoke, command)).toEqual([args])
  })

  it.each([
    ['Build', 'start_environment', 'stopped'],
    ['Rebuild', 'restart_environment', 'running'],
  ])('"%s" refused while a start of the MCP server runs shows the refusal, "Starting", then the outcome of that start', async (label, command, status) => {
    const refusal = 'A start of this project is running; its status shows when it ends.'
    page = await mountProjectPage({
      stored: laravelProject({ status }),
      handlers: {
        [command]: () => {
          throw refusal
        },
        get_environment_status: () => environment(page.stored.status),
        get_environment_log: () => [],
      },
    })
    // The other program's start began after the page was read.
    page.stored = laravelProject({ status: 'starting' })

    await press(label)
    await vi.advanceTimersByTimeAsync(400)

    expect(messageBoxes('red')).toEqual([refusal])
    expect(page.wrapper.text()).toContain('Starting')

    // The other start ends: the page reads its outcome without a reload.
    page.stored = laravelProject({ status: 'running' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.wrapper.text()).toContain('Running')
    expect(page.wrapper.text()).not.toContain('Starting')
  })

  it('opened on a start the dashboard already read, shows its outcome once it ends', async () => {
    page = await mountProjectPage({ stored: laravelProject({ status: 'starting' }) })
    page.wrapper.unmount()
    await page.open()
    expect(page.wrapper.text()).toContain('Starting')

    page.stored = laravelProject({ status: 'running' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.wrapper.text()).toContain('Running')
  })

  it('deletes only after the confirm dialog agrees, then goes home', async () => {
    page = await mountProjectPage({ handlers: { delete_project: () => null } })
    const confirm = useConfirmState()

    await press('Delete')
    expect(confirm).toMatchObject({
      open: true,
      title: 'Delete project?',
      message: 'This removes the project from Harvoke only. Your files on disk will not be deleted.',
      confirmLabel: 'Delete',
      variant: 'danger',
    })
    resolveConfirm(false)
    await settle()
    expect(commandsCalled(page.invoke)).not.toContain('delete_project')

    await press('Delete')
    resolveConfirm(true)
    await settle()
    expect(argsOf(page.invoke, 'delete_project')).toEqual([{ id: 'p1' }])
    expect(page.router.currentRoute.value.path).toBe('/')
  })

  it('asks nothing when the requested Colima profile is already active', async () => {
    page = await mountProjectPage()

    await press('Normal')
    expect(useConfirmState().open).toBe(false)

    await press('Boost')
    expect(useConfirmState()).toMatchObject({ open: true, title: 'Switch to Boost?', confirmLabel: 'Use Boost' })
  })

  it.each([
    ['colima', true],
    ['docker.io', false],
  ])('offers Normal/Boost only where the runtime is Colima (%s)', async (installMethod, offered) => {
    page = await mountProjectPage({
      docker: { available: true, installed: true, version: '27.1', install_method: installMethod },
    })
    expect(page.wrapper.find('[aria-label="Docker resources"]').exists()).toBe(offered)
  })

  it('keeps the active profile when a switch fails', async () => {
    page = await mountProjectPage({
      handlers: {
        set_colima_boost: () => {
          throw 'Colima is not installed.'
        },
      },
    })
    await press('Boost')
    resolveConfirm(true)
    await settle()

    expect(messageBoxes('red')).toEqual(['Colima is not installed.'])
    const [normal, boost] = page.wrapper.find('[aria-label="Docker resources"]').findAll('button')
    expect(normal.attributes('aria-pressed')).toBe('true')
    expect(boost.attributes('aria-pressed')).toBe('false')
  })

  it('installs cloudflared before a tunnel and starts none when that fails', async () => {
    page = await mountProjectPage({
      stored: laravelProject({ status: 'running' }),
      handlers: {
        get_expose_status: () => ({ active: false, url: null, cloudflared_installed: false, provider: null }),
        install_cloudflared: () => {
          throw 'cloudflared is not installed. Put the cloudflared program on PATH, then try again.'
        },
      },
    })

    await press('Tunnel')

    expect(messageBoxes('red')).toEqual([
      'cloudflared is not installed. Put the cloudflared program on PATH, then try again.',
    ])
    expect(commandsCalled(page.invoke)).not.toContain('expose_environment')
  })

  it.each([
    ['the answer in green', () => ({ success: false, message: 'Claude Desktop is not installed' }), 'green'],
    [
      'a failure in red',
      () => {
        throw 'Failed to install the MCP server program'
      },
      'red',
    ],
  ])('"Setup AI" connects the AI editors and shows %s', async (_, connectAi, tone) => {
    page = await mountProjectPage({ handlers: { connect_ai: connectAi } })

    await press('Setup AI')

    expect(argsOf(page.invoke, 'connect_ai')).toEqual([{ id: 'p1' }])
    expect(messageBoxes(tone)).toHaveLength(1)
    expect(commandsCalled(page.invoke)).not.toContain('open_project_in_cursor_with_ai')
  })

  it('keeps "Copied!" for 2 seconds after the last copy', async () => {
    const writeText = vi.fn(() => Promise.resolve())
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    page = await mountProjectPage({
      stored: laravelProject({ status: 'running' }),
      handlers: {
        get_expose_status: () => ({ active: true, url: 'https://a.trycloudflare.com', cloudflared_installed: true }),
      },
    })

    await press('Copy')
    await vi.advanceTimersByTimeAsync(1500)
    await press('Copied!')
    await vi.advanceTimersByTimeAsync(1900)
    expect(buttonLabelled(page.wrapper, 'Copied!')).toBeDefined()
    await vi.advanceTimersByTimeAsync(100)

    expect(buttonLabelled(page.wrapper, 'Copy')).toBeDefined()
    expect(writeText).toHaveBeenCalledWith('https://a.trycloudflare.com')
  })
})
