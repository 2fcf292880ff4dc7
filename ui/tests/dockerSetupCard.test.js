import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import DockerSetupCard from '../src/components/DockerSetupCard.vue'
import { runInstallStep } from '../src/setupFlow.js'
import { useProjectsStore } from '../src/stores/projects.js'
import { commandsCalled, installBridge } from './fakeBridge.js'
import { answersInTurn, deferred } from './pending.js'

const FAILED = "Setup was cancelled or failed. Try again when you're ready."

const setupStatus = (overrides = {}) => ({
  supported: true,
  brew_installed: true,
  docker_installed: true,
  docker_running: false,
  ready: false,
  install_method: 'colima',
  docker_orphan_app: false,
  ...overrides,
})
const STOPPED = { available: false, installed: true, version: null }
const RUNNING = { available: true, installed: true, version: '27.1' }

const progress = (overrides = {}) => ({
  success: false,
  active: true,
  finished: false,
  progress_percent: 40,
  message: 'Installing…',
  steps: [],
  log_path: '/data/harvoke/install.log',
  log_tail: [],
  ...overrides,
})

let wrapper
let store

beforeEach(() => {
  setActivePinia(createPinia())
  store = useProjectsStore()
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

function mountCard({ setup = setupStatus(), docker = STOPPED } = {}, handlers = {}) {
  const invoke = installBridge(handlers)
  store.setupStatus = setup
  store.docker = docker
  wrapper = mount(DockerSetupCard)
  return invoke
}

const primary = () => wrapper.findAll('button')[0]
const checkButton = () => wrapper.findAll('button')[1]
const panel = () => wrapper.find('[data-testid="setup-progress"]')

describe('DockerSetupCard display', () => {
  it.each([
    [null, 'Checking…', 'Checking your system…', 'Install Homebrew & Colima'],
    [setupStatus({ ready: true }), 'Harvoke is ready', 'Ready to zarn up Laravel environments.', 'Start Colima'],
    [
      setupStatus({ brew_installed: false, docker_installed: false }),
      'Homebrew is not installed',
      'Click the button — Harvoke installs Homebrew, then Colima and the Docker CLI. macOS may ask for your password.',
      'Install Homebrew & Colima',
    ],
    [
      setupStatus({ docker_installed: false, docker_orphan_app: true }),
      'Colima is not installed',
      'Legacy Docker Desktop.app found — Harvoke uses Colima instead. Click Install to set up Colima.',
      'Install Colima & Docker CLI',
    ],
    [
      setupStatus({ docker_orphan_app: true }),
      'Colima is not running',
      'Legacy Docker Desktop.app found — Harvoke uses Colima instead. Click Install to set up Colima.',
      'Start Colima',
    ],
    [
      setupStatus({ docker_installed: false }),
      'Colima is not installed',
      'Click the button to run brew install colima docker (no GUI app).',
      'Install Colima & Docker CLI',
    ],
    [setupStatus(), 'Colima is not running', 'Click the button to start Colima.', 'Start Colima'],
  ])('setup %j: "%s"', (setup, title, subtitle, label) => {
    mountCard({ setup })
    expect(wrapper.find('h2').text()).toBe(title)
    expect(wrapper.text()).toContain(subtitle)
    expect(primary().text()).toBe(label)
  })

  it.each([
    ['unknown', null],
    ['available', RUNNING],
  ])('shows nothing while Docker is %s', (_, docker) => {
    mountCard({ docker })
    expect(wrapper.html()).toBe('<!--v-if-->')
  })

  it('names the Colima install method only when the setup status has one', async () => {
    mountCard()
    expect(wrapper.text()).toContain('Uses Colima + Homebrew — terminal-only, no Docker Desktop app')
    store.setupStatus = setupStatus({ install_method: '' })
    await flushPromises()
    expect(wrapper.text()).not.toContain('Uses Colima + Homebrew')
  })

  it('refreshes the system when created knowing nothing, and reports a failed check', async () => {
    const invoke = installBridge({
      refresh_system_status: () => {
        throw 'probe timed out'
      },
    })
    wrapper = mount(DockerSetupCard)
    await flushPromises()
    expect(commandsCalled(invoke)).toEqual(['refresh_system_status'])
    expect(wrapper.html()).toBe('<!--v-if-->')

    store.docker = STOPPED
    await flushPromises()
    expect(wrapper.text()).toContain('Check failed: probe timed out')
  })
})

describe('DockerSetupCard set-up flow', () => {
  it('installs Homebrew, then Colima and the Docker CLI, then starts Colima', async () => {
    const brewDone = progress({
      success: true,
      active: false,
      finished: true,
      progress_percent: 100,
      message: 'Homebrew installed.',
    })
    const invoke = mountCard(
      { setup: setupStatus({ brew_installed: false, docker_installed: false }) },
      {
        install_brew: () => progress({ progress_percent: 5 }),
        install_docker: () => progress({ progress_percent: 5 }),
        start_colima: () => ({ success: true }),
        docker_install_status: answersInTurn(
          progress({
            progress_percent: 42,
            message: 'Downloading Homebrew…',
            steps: [
              { name: 'Download', status: 'done', message: null },
              { name: 'Install Homebrew', status: 'running', message: 'running installer' },
            ],
            log_tail: ['==> Downloading', '==> Pouring'],
          }),
          brewDone,
          progress({ success: true, active: false, finished: true, progress_percent: 100 }),
        ),
        refresh_system_status: answersInTurn(
          { setup: setupStatus({ docker_installed: false }), docker: { available: false, installed: false } },
          { setup: setupStatus(), docker: STOPPED },
          { setup: setupStatus({ ready: true }), docker: RUNNING },
        ),
      },
    )

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(primary().text()).toBe('Working…')
    expect(primary().attributes('disabled')).toBeDefined()
    expect(checkButton().attributes('disabled')).toBeDefined()
    expect(panel().text()).toContain('Downloading Homebrew…')
    expect(panel().text()).toContain('42%')
    expect(panel().text()).toContain('✓Download')
    expect(panel().text()).toContain('…Install Homebrew')
    expect(panel().text()).toContain('running installer')
    expect(panel().find('pre').text()).toBe('==> Downloading\n==> Pouring')
    expect(panel().text()).toContain('/data/harvoke/install.log')

    await vi.advanceTimersByTimeAsync(60_000)
    expect(commandsCalled(invoke)).toEqual([
      'install_brew',
      'docker_install_status',
      'docker_install_status',
      'refresh_system_status',
      'install_docker',
      'docker_install_status',
      // The refresh after this installer answers from the 10-second cache.
      'start_colima',
      'refresh_system_status',
      'refresh_system_status',
      'refresh_system_status',
    ])
    // Docker answers, so the card hides itself.
    expect(wrapper.html()).toBe('<!--v-if-->')
    expect(wrapper.vm.message).toBe('Harvoke is ready!')
  })

  it('polls the installer every 400 ms until it reports finished', async () => {
    const invoke = mountCard(
      { setup: setupStatus({ brew_installed: false }) },
      {
        install_brew: () => progress(),
        docker_install_status: answersInTurn(progress(), progress(), progress({ active: false, finished: true })),
        refresh_system_status: () => ({ setup: setupStatus(), docker: STOPPED }),
      },
    )
    const polls = () => commandsCalled(invoke).filter((name) => name === 'docker_install_status').length

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(polls()).toBe(1)
    await vi.advanceTimersByTimeAsync(399)
    expect(polls()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(polls()).toBe(2)
    await vi.advanceTimersByTimeAsync(400)
    expect(polls()).toBe(3)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(polls()).toBe(3)
    // The unfinished, unsuccessful installer ends the flow.
    expect(wrapper.text()).toContain(FAILED)
  })

  it('gives up following an installer after 3,600 polls and answers one more status', async () => {
    const installDockerPoll = vi.fn(async () => ({ finished: false }))
    const report = vi.fn()
    const done = runInstallStep({ installDockerPoll }, async () => {}, report)

    await vi.advanceTimersByTimeAsync(3600 * 400)
    await expect(done).resolves.toEqual({ finished: false })
    expect(report).toHaveBeenCalledTimes(3600)
    expect(installDockerPoll).toHaveBeenCalledTimes(3601)
  })

  it('with Homebrew and the Docker CLI present goes straight to starting Colima at 96 %', async () => {
    const colima = deferred()
    const invoke = mountCard(
      {},
      {
        start_colima: () => colima.promise,
        refresh_system_status: () => ({ setup: setupStatus({ ready: true }), docker: RUNNING }),
      },
    )

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(commandsCalled(invoke)).toEqual(['start_colima'])
    expect(panel().text()).toContain('Starting Colima…')
    expect(panel().text()).toContain('96%')
    expect(panel().text()).toContain('…Start Colima')

    colima.resolve({ success: true })
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.vm.message).toBe('Harvoke is ready!')
  })

  it('shows "Colima is still starting…" when Docker never answers, then the failure message', async () => {
    let refreshes = 0
    const lastRefresh = deferred()
    const invoke = mountCard(
      {},
      {
        start_colima: () => ({ success: true }),
        refresh_system_status: () => {
          refreshes += 1
          return refreshes <= 60 ? { setup: setupStatus(), docker: STOPPED } : lastRefresh.promise
        },
      },
    )

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(60 * 2000)
    expect(refreshes).toBe(61)
    expect(panel().text()).toContain('Colima is still starting…')
    expect(panel().text()).toContain('96%')

    lastRefresh.resolve({ setup: setupStatus(), docker: STOPPED })
    await vi.advanceTimersByTimeAsync(0)
    expect(panel().exists()).toBe(false)
    expect(wrapper.text()).toContain(FAILED)
    expect(commandsCalled(invoke).filter((name) => name === 'start_colima')).toHaveLength(1)
  })

  it.each([
    ['an installer that finishes unsuccessfully', setupStatus({ docker_installed: false })],
    ['an unsupported system', setupStatus({ supported: false })],
  ])('%s ends the flow with the failure message', async (_, setup) => {
    const invoke = mountCard(
      { setup },
      {
        install_docker: () => progress(),
        docker_install_status: () =>
          progress({ active: false, finished: true, success: false, message: 'brew failed' }),
        refresh_system_status: () => ({ setup, docker: STOPPED }),
      },
    )

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(commandsCalled(invoke)).not.toContain('start_colima')
    expect(panel().exists()).toBe(false)
    expect(wrapper.text()).toContain(FAILED)
  })

  it('shows the text of a command that fails during the flow', async () => {
    mountCard(
      { setup: setupStatus({ brew_installed: false }) },
      {
        install_brew: () => {
          throw 'poisoned lock: another task failed inside'
        },
      },
    )

    await primary().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(panel().exists()).toBe(false)
    expect(wrapper.text()).toContain('poisoned lock: another task failed inside')
    expect(primary().attributes('disabled')).toBeUndefined()
  })
})

describe('DockerSetupCard check again', () => {
  it.each([
    [setupStatus(), RUNNING, 'Docker is ready (27.1).'],
    [setupStatus(), { available: true, version: null }, 'Docker is ready (running).'],
    [setupStatus({ docker_orphan_app: true }), STOPPED, 'Legacy Docker Desktop.app found — Harvoke uses Colima. Click Install to set up.'],
    [setupStatus(), STOPPED, 'Colima is installed but not running. Click Start Colima.'],
    [setupStatus({ docker_installed: false }), STOPPED, 'Homebrew OK. Colima is not installed yet.'],
    [setupStatus({ docker_installed: false, brew_installed: false }), STOPPED, 'Homebrew and Colima are not set up yet.'],
  ])('setup %j with Docker %j says "%s"', async (setup, docker, expected) => {
    const check = deferred()
    const invoke = mountCard({}, { refresh_system_status: () => check.promise })

    await checkButton().trigger('click')
    expect(checkButton().text()).toBe('Checking…')
    expect(panel().text()).toContain('Checking Docker…')
    expect(panel().text()).toContain('30%')

    check.resolve({ setup, docker })
    await vi.advanceTimersByTimeAsync(0)
    expect(commandsCalled(invoke)).toEqual(['refresh_system_status'])
    if (docker.available) {
      // Docker answered, so every page hides the card at once.
      expect(wrapper.html()).toBe('<!--v-if-->')
      expect(wrapper.vm.message).toBe(expected)
    } else {
      expect(panel().exists()).toBe(false)
      expect(wrapper.text()).toContain(expected)
      expect(checkButton().text()).toBe('Check again')
    }
  })

  it('reports a failed check', async () => {
    mountCard({}, { refresh_system_status: () => Promise.reject('docker timed out') })

    await checkButton().trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(panel().exists()).toBe(false)
    expect(wrapper.text()).toContain('Check failed: docker timed out')
  })
})

// The machine's own docker.io engine: nothing to install from the card, Linux words only.
describe('DockerSetupCard with the docker.io runtime', () => {
  const linuxStatus = (overrides = {}) =>
    setupStatus({ install_method: 'docker.io', brew_installed: false, ...overrides })

  it.each([
    [
      linuxStatus({ docker_installed: false }),
      'Docker is not installed',
      'Install the docker.io package (sudo apt install docker.io), then click Check again.',
      'Docker is not installed. Install the docker.io package.',
    ],
    [
      linuxStatus(),
      'Docker is not running',
      'Start the docker service (sudo systemctl start docker), then click Check again.',
      'Docker is installed but not running. Start the docker service.',
    ],
  ])('setup %j: "%s", with Check again only', async (setup, title, subtitle, checked) => {
    mountCard({ setup }, { refresh_system_status: () => ({ setup, docker: STOPPED }) })
    expect(wrapper.find('h2').text()).toBe(title)
    expect(wrapper.text()).toContain(subtitle)
    expect(wrapper.text()).not.toMatch(/Homebrew|Colima/)
    expect(wrapper.findAll('button').map((button) => button.text())).toEqual(['Check again'])

    await wrapper.find('button').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.text()).toContain(checked)
    expect(wrapper.text()).not.toMatch(/Homebrew|Colima/)
  })
})
