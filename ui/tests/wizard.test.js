import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { RouterView, createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'
import { useProjectsStore } from '../src/stores/projects.js'
import { useWizardStore } from '../src/stores/wizard.js'
import { commandsCalled, installBridge, project } from './fakeBridge.js'
import { deferred } from './pending.js'

const SCAN = {
  path: '/home/dev/shop',
  name: 'Shop',
  stack: 'laravel',
  is_laravel: true,
  laravel_version: '11.9',
  php_version: '8.3',
  node_version: null,
  package_manager: null,
  dev_command: null,
  dev_tool: null,
  database: 'mysql',
  cache: 'valkey',
  queue: 'database',
  app_url: 'http://shop.test',
  suggested_domain: 'shop.test',
  has_artisan: true,
  has_composer: true,
  has_vite: false,
  warnings: ['APP_KEY is empty'],
}

// What the scan answers for a folder holding only a README: the Laravel stack by default, but
// neither composer.json nor package.json.
const README_SCAN = {
  ...SCAN,
  path: '/home/dev/notes',
  name: 'notes',
  is_laravel: false,
  laravel_version: null,
  php_version: '8.4',
  database: 'postgresql',
  cache: 'redis',
  queue: 'redis',
  app_url: null,
  suggested_domain: 'notes.local',
  has_artisan: false,
  has_composer: false,
  warnings: [
    'Could not detect a supported stack (Laravel or JavaScript with package.json)',
    'Could not detect a Laravel project (missing artisan or composer.json)',
  ],
}

const JS_SCAN = {
  ...SCAN,
  name: 'Docs',
  stack: 'javascript',
  is_laravel: false,
  laravel_version: null,
  php_version: null,
  node_version: '20',
  package_manager: 'pnpm',
  dev_command: 'pnpm dev',
  dev_tool: 'vite',
  suggested_domain: 'docs.com',
  app_url: null,
  warnings: [],
}

const DEFAULTS = {
  mode: 'auto',
  stack: 'laravel',
  php_version: '8.4',
  node_version: '22',
  package_manager: 'npm',
  dev_command: 'npm run dev',
  database: 'postgresql',
  cache: 'redis',
  queue: 'redis',
  web_server: 'auto',
  domain: 'project.local',
  use_hosts: true,
}

const SHOP_CONFIG = {
  ...DEFAULTS,
  php_version: '8.3',
  database: 'mysql',
  cache: 'valkey',
  queue: 'database',
  domain: 'shop.test',
}

describe('wizard store', () => {
  let wizard

  beforeEach(() => {
    setActivePinia(createPinia())
    wizard = useWizardStore()
  })

  it('applies a scan in mode "auto", filling what it lacks with the defaults', () => {
    wizard.config.web_server = 'caddy'
    wizard.setScanResult(JS_SCAN, wizard.beginScan())
    expect(wizard.config).toEqual({
      ...DEFAULTS,
      stack: 'javascript',
      php_version: '8.4',
      node_version: '20',
      package_manager: 'pnpm',
      dev_command: 'pnpm dev',
      database: 'mysql',
      cache: 'valkey',
      queue: 'database',
      web_server: 'caddy',
      domain: 'docs.com',
      use_hosts: false,
    })
    expect([wizard.isJavascript, wizard.isLaravel, wizard.isSupported]).toEqual([true, false, true])
  })

  it('keeps the values when switching to "manual" and applies the scan again back in "auto"', () => {
    wizard.setMode('manual')
    wizard.setScanResult(SCAN, wizard.beginScan())
    expect(wizard.config).toEqual({ ...DEFAULTS, mode: 'manual' })

    wizard.setMode('auto')
    wizard.config.domain = 'typed.local'
    wizard.config.use_hosts = false
    wizard.setMode('manual')
    expect(wizard.config.domain).toBe('typed.local')
    wizard.setMode('auto')
    expect(wizard.config).toEqual(SHOP_CONFIG)
  })

  it('moves between the steps and resets to the defaults', () => {
    let ticket = wizard.beginScan()
    expect([wizard.step, wizard.scanning, wizard.scan]).toEqual([2, true, null])
    wizard.failScan('Path does not exist or is not a directory', ticket)
    wizard.finishScan(ticket)
    expect([wizard.step, wizard.scanning, wizard.error]).toEqual([1, false, 'Path does not exist or is not a directory'])

    ticket = wizard.beginScan()
    wizard.setScanResult(SCAN, ticket)
    wizard.config.domain = 'kept.test'
    wizard.backToFolderPicker()
    expect([wizard.step, wizard.scan, wizard.error, wizard.config.domain]).toEqual([1, null, null, 'kept.test'])

    wizard.beginOpeningProject()
    wizard.reset()
    expect([wizard.step, wizard.openingProject, wizard.config]).toEqual([1, false, DEFAULTS])
  })
})

describe('WizardView', () => {
  let wrapper
  let router
  let store
  let invoke

  const created = project({ id: 'new', domain: 'shop.test', use_hosts: true })
  const running = { project_id: 'new', status: 'running', health: 'healthy', containers: [], message: null, steps: [] }

  beforeEach(async () => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    store = useProjectsStore()
    store.setupStatus = { supported: true, ready: true }
    store.docker = { available: true, installed: true, version: '27.1' }
    router = createAppRouter(createMemoryHistory())
    router.push('/wizard')
    await router.isReady()
  })

  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    vi.useRealTimers()
  })

  async function mountWizard(handlers = {}) {
    // The list holds the new project once it is created.
    let stored = []
    invoke = installBridge({
      'plugin:dialog|open': () => SCAN.path,
      scan_project_dir: () => SCAN,
      create_project: () => {
        stored = [created]
        return created
      },
      check_hosts: () => ({ domain: 'shop.test', configured: false, supported: true }),
      configure_hosts: () => ({ success: true, configured: true, message: '' }),
      start_environment: () => running,
      get_environment_log: () => ['Creating network'],
      list_projects: () => stored,
      ...handlers,
    })
    wrapper = mount({ render: () => h(RouterView) }, { global: { plugins: [router] } })
    await vi.advanceTimersByTimeAsync(0)
  }

  // Long enough for the paint waits and one build-log poll.
  const settle = () => vi.advanceTimersByTimeAsync(500)
  const button = (label) => wrapper.findAll('button').find((candidate) => candidate.text() === label)
  const domainField = () => wrapper.find('#wizard-domain')
  const tiles = () => wrapper.findAll('dt').map((dt) => `${dt.text()}=${dt.element.nextElementSibling.textContent.trim()}`)

  async function scanFolder(handlers) {
    await mountWizard(handlers)
    await button('Select Folder').trigger('click')
    await settle()
  }

  it('opens the native folder picker for one directory and shows the scan', async () => {
    await scanFolder()

    expect(invoke).toHaveBeenCalledWith(
      'plugin:dialog|open',
      { options: { directory: true, multiple: false, title: 'Select Project Folder' } },
      undefined,
    )
    expect(invoke).toHaveBeenCalledWith('scan_project_dir', { path: '/home/dev/shop' }, undefined)
    expect(wrapper.text()).toContain('Shop')
    expect(wrapper.text()).toContain('⚠ APP_KEY is empty')
    expect(tiles()).toEqual([
      'Stack=Laravel',
      'Laravel=11.9',
      'PHP=8.3',
      'Database=MySQL',
      'Cache=Valkey',
      'Queue=Database',
    ])
    expect(domainField().element.value).toBe('shop.test')
    expect(wrapper.text()).toContain('From APP_URL: http://shop.test')
    expect(wrapper.text()).toContain('Adds shop.test to /etc/hosts and opens http://shop.test (port 80).')
    expect(button('Build environment').attributes('disabled')).toBeUndefined()
  })

  it('shows the waiting states while the dialog is open and while the folder is scanned', async () => {
    const folder = deferred()
    const scan = deferred()
    await mountWizard({ 'plugin:dialog|open': () => folder.promise, scan_project_dir: () => scan.promise })

    await button('Select Folder').trigger('click')
    await settle()
    expect(button('Choose folder…')).toBeDefined()
    expect(wrapper.text()).toContain('Waiting for folder…')

    folder.resolve(SCAN.path)
    await settle()
    expect(wrapper.text()).toContain('Scanning project…')
    expect(wrapper.text()).toContain('Reading project files…')

    scan.resolve(SCAN)
    await settle()
    expect(button('Build environment')).toBeDefined()
  })

  it.each([
    ['cancelled', () => null, ''],
    ['failing', () => Promise.reject('dialog crashed'), ''],
  ])('a %s folder dialog leaves step 1 with nothing shown', async (_, dialog) => {
    await scanFolder({ 'plugin:dialog|open': dialog })
    expect(commandsCalled(invoke)).toEqual(['plugin:dialog|open'])
    expect(button('Select Folder')).toBeDefined()
    expect(wrapper.find('.text-red-600').exists()).toBe(false)
  })

  it('says which project already has the folder and opens it instead of building', async () => {
    const existing = project({ id: 'p7', name: 'Old Shop', path: SCAN.path })
    await scanFolder({ list_projects: () => [existing] })

    expect(wrapper.find('[data-testid="folder-already-added"]').text()).toContain(
      'This folder is already added as the project “Old Shop”.',
    )
    expect(button('Build environment').attributes('disabled')).toBeDefined()

    await button('Open project').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/project/p7')
    expect(commandsCalled(invoke)).not.toContain('create_project')
  })

  it('drops the late scan of an earlier visit', async () => {
    const first = deferred()
    const folders = ['/home/dev/slow', SCAN.path]
    await mountWizard({
      'plugin:dialog|open': () => folders.shift(),
      scan_project_dir: ({ path }) => (path === SCAN.path ? SCAN : first.promise),
    })
    await button('Select Folder').trigger('click')
    await settle()
    expect(wrapper.text()).toContain('Scanning project…')

    await button('← Back to dashboard').trigger('click')
    await settle()
    await router.push('/wizard')
    await settle()
    await button('Select Folder').trigger('click')
    await settle()
    first.resolve({ ...SCAN, path: '/home/dev/slow', name: 'Slow', suggested_domain: 'slow.test' })
    await settle()

    expect(wrapper.text()).toContain('/home/dev/shop')
    expect(wrapper.text()).not.toContain('/home/dev/slow')
    expect(domainField().element.value).toBe('shop.test')
    expect(button('Build environment').attributes('disabled')).toBeUndefined()
  })

  it('a failed scan returns to step 1 with its text under the button', async () => {
    await scanFolder({
      scan_project_dir: () => {
        throw 'Path does not exist or is not a directory'
      },
    })
    expect(button('Select Folder')).toBeDefined()
    expect(wrapper.find('.text-red-600').text()).toBe('Path does not exist or is not a directory')
  })

  it('creates the project, takes the hosts decision, starts it and opens its page', async () => {
    await scanFolder()
    await button('Build environment').trigger('click')
    await settle()

    expect(commandsCalled(invoke)).toContain('get_environment_log')
    expect(invoke).toHaveBeenCalledWith('create_project', { scan: SCAN, config: SHOP_CONFIG }, undefined)
    expect(invoke).toHaveBeenCalledWith('check_hosts', { domain: 'shop.test' }, undefined)
    expect(invoke).toHaveBeenCalledWith('configure_hosts', { domain: 'shop.test' }, undefined)
    expect(invoke).toHaveBeenCalledWith('start_environment', { id: 'new', allowHostsEdit: true }, undefined)
    expect(router.currentRoute.value.path).toBe('/project/new')
    expect(useWizardStore().config).toEqual(DEFAULTS)
  })

  it('shows the live build log while building', async () => {
    const start = deferred()
    await scanFolder({ start_environment: () => start.promise })
    await button('Build environment').trigger('click')
    await settle()

    expect(button('Building environment…').attributes('disabled')).toBeDefined()
    expect(wrapper.text()).toContain('Building environment…')
    expect(wrapper.find('pre').text()).toBe('Creating network')

    start.resolve({ ...running, status: 'error', message: 'Build failed in Start app' })
    await settle()
    // A failed build opens the project page too; it shows the failure.
    expect(router.currentRoute.value.path).toBe('/project/new')
  })

  it.each([
    'A project already exists for this folder',
    'Project "Shop" (/home/me/shop) already uses the domain "shop.test".',
  ])('a failed create shows %j under the build button and stays on step 2', async (failure) => {
    await scanFolder({
      create_project: () => {
        throw failure
      },
    })
    await button('Build environment').trigger('click')
    await settle()

    expect(commandsCalled(invoke)).not.toContain('start_environment')
    const build = button('Build environment')
    expect(build.element.nextElementSibling.textContent).toBe(failure)
    expect(router.currentRoute.value.path).toBe('/wizard')
  })

  it('leaving during a build keeps it going and opens the new project when it answers', async () => {
    const start = deferred()
    await scanFolder({ start_environment: () => start.promise })
    await button('Build environment').trigger('click')
    await settle()

    await button('← Back to dashboard').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/')

    start.resolve(running)
    await settle()
    expect(router.currentRoute.value.path).toBe('/project/new')
  })

  it.each([
    ['myapp.com', 'Use a local dev domain such as .local or .test — not a public suffix like .com.'],
    ['myapp', 'Use a local dev domain such as .local or .test — not a public suffix like (none).'],
    ['http://shop.test', 'Use a hostname only (no http:// or port).'],
    ['my_app.test', 'Use lowercase letters, numbers and hyphens (e.g. api.myapp.local).'],
    ['', 'Enter a domain name.'],
  ])('refuses the domain %j with its message and disables the build', async (domain, message) => {
    await scanFolder()
    await domainField().setValue(domain)

    expect(wrapper.find('[data-testid="domain-error"]').text()).toBe(message)
    expect(domainField().classes()).toContain('border-red-400')
    expect(button('Build environment').attributes('disabled')).toBeDefined()
    expect(wrapper.text()).toContain('Detected from APP_URL: shop.test')
  })

  it('takes the normalized domain when the field is left', async () => {
    await scanFolder()
    await domainField().setValue('  MyApp.Test. ')
    expect(wrapper.text()).toContain(
      'Use a dev-only suffix: local, test, localhost, invalid, example, internal. Public domains like .com are blocked.',
    )
    await domainField().trigger('blur')
    expect(domainField().element.value).toBe('myapp.test')
  })

  it.each([
    [SCAN, ['PHP Version', 'Database', 'Cache', 'Queue', 'Web Server']],
    [JS_SCAN, ['Node version', 'Package manager']],
  ])('mode "Manual" offers the choices of the stack', async (scan, choices) => {
    await scanFolder({ scan_project_dir: () => scan })
    expect(wrapper.findAll('select')).toHaveLength(0)

    await button('Manual').trigger('click')
    expect(button('Manual').classes()).toContain('is-active')
    const labels = wrapper.findAll('select').map((select) => select.element.parentElement.firstChild.textContent.trim())
    expect(labels).toEqual(choices)
    expect(wrapper.text().includes('Runs inside Docker with live reload via volume mount (e.g. npm run dev)')).toBe(
      scan === JS_SCAN,
    )
  })

  it('a JavaScript scan shows its tiles, and "Auto" applies the scan again', async () => {
    await scanFolder({ scan_project_dir: () => JS_SCAN })
    expect(tiles()).toEqual(['Stack=JavaScript', 'Node=20', 'Package=pnpm', 'Dev=pnpm dev', 'Tool=vite'])

    await button('Manual').trigger('click')
    await wrapper.find('select').setValue('24')
    await domainField().setValue('docs.test')
    expect(useWizardStore().config).toMatchObject({ node_version: '24', domain: 'docs.test' })

    await button('Auto').trigger('click')
    expect(useWizardStore().config).toMatchObject({ node_version: '20', domain: 'docs.com', use_hosts: false })
  })

  it('has the user pick one of the project\'s own scripts when the scan found no live one', async () => {
    const noLiveScript = {
      ...JS_SCAN,
      suggested_domain: 'api.test',
      dev_command: null,
      dev_tool: null,
      scripts: ['build', 'start:dev'],
      warnings: ['JavaScript scan: No live dev script in package.json (found: build, start:dev)'],
    }
    await scanFolder({ scan_project_dir: () => noLiveScript })
    expect(tiles()).toEqual(['Stack=JavaScript', 'Node=20', 'Package=pnpm', 'Dev=—', 'Tool=—'])
    expect(useWizardStore().config.dev_command).toBe('')
    const choices = wrapper.find('#wizard-dev-script').findAll('option')
    expect(choices.map((option) => option.text())).toEqual(['Choose a script…', 'pnpm run build', 'pnpm run start:dev'])
    expect(button('Build environment').attributes('disabled')).toBeDefined()

    await wrapper.find('#wizard-dev-script').setValue('pnpm run start:dev')
    expect(button('Build environment').attributes('disabled')).toBeUndefined()
    await button('Build environment').trigger('click')
    await settle()
    expect(invoke).toHaveBeenCalledWith(
      'create_project',
      { scan: noLiveScript, config: expect.objectContaining({ dev_command: 'pnpm run start:dev' }) },
      undefined,
    )
  })

  it('makes a Build environment that cannot start look plainly disabled, while a running build keeps its colour', async () => {
    const start = deferred()
    await scanFolder({
      scan_project_dir: () => ({ ...JS_SCAN, suggested_domain: 'api.test', dev_command: null, scripts: ['dev'] }),
      start_environment: () => start.promise,
    })
    const unavailable = button('Build environment')
    expect(unavailable.attributes('disabled')).toBeDefined()
    expect(unavailable.classes()).toEqual(
      expect.arrayContaining(['disabled:cursor-not-allowed', 'disabled:opacity-60', 'disabled:from-zinc-300']),
    )

    await wrapper.find('#wizard-dev-script').setValue('pnpm run dev')
    await button('Build environment').trigger('click')
    await settle()
    const building = button('Building environment…')
    expect(building.classes()).toContain('is-loading')
    expect(building.classes()).not.toContain('disabled:from-zinc-300')
    start.resolve(running)
    await settle()
  })

  it('says so when package.json has no script to pick', async () => {
    await scanFolder({ scan_project_dir: () => ({ ...JS_SCAN, suggested_domain: 'api.test', dev_command: null, scripts: [] }) })
    expect(wrapper.find('[data-testid="dev-script-choice"]').text()).toContain('package.json has no scripts.')
    expect(button('Build environment').attributes('disabled')).toBeDefined()
  })

  it('shows the frontend tiles of a Laravel scan that found Vite', async () => {
    await scanFolder({ scan_project_dir: () => ({ ...SCAN, has_vite: true, laravel_version: null }) })
    expect(tiles()).toEqual([
      'Stack=Laravel',
      'Laravel=Unknown',
      'PHP=8.3',
      'Database=MySQL',
      'Cache=Valkey',
      'Queue=Database',
      'Node=22',
      'Frontend=npm run dev',
      'Package=npm',
    ])
  })

  it('marks another stack "Unsupported", refuses to build it, and can choose another folder', async () => {
    await scanFolder({ scan_project_dir: () => ({ ...JS_SCAN, stack: 'rails', dev_tool: null }) })
    expect(wrapper.text()).toContain('Unsupported')
    expect(tiles()).toEqual([])
    await domainField().setValue('docs.test')
    expect(button('Build environment').attributes('disabled')).toBeDefined()

    await button('Choose different folder').trigger('click')
    expect(button('Select Folder')).toBeDefined()
  })

  it('marks a folder without composer.json or package.json "Unsupported" and never builds it', async () => {
    await scanFolder({ scan_project_dir: () => README_SCAN })
    const pill = wrapper.findAll('span').find((span) => span.text() === 'Unsupported')
    expect(pill.classes()).toContain('text-red-700')
    expect(wrapper.text()).toContain('⚠ Could not detect a supported stack (Laravel or JavaScript with package.json)')
    expect(domainField().element.value).toBe('notes.local')
    expect(useWizardStore().isSupported).toBe(false)
    // No stack is shown for it: not Laravel, PHP, PostgreSQL or Redis.
    expect(tiles()).toEqual([])

    expect(button('Build environment').attributes('disabled')).toBeDefined()
    await button('Manual').trigger('click')
    expect(wrapper.find('select').exists()).toBe(false)
    expect(commandsCalled(invoke)).not.toContain('create_project')
  })

  it('ends the opening state once shown, and "Docker required" without Docker', async () => {
    useWizardStore().beginOpeningProject()
    store.docker = { available: false, installed: true }
    await scanFolder()

    expect(useWizardStore().openingProject).toBe(false)
    expect(button('Docker required').attributes('disabled')).toBeDefined()
  })
})
