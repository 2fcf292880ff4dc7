import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import DashboardView from '../src/views/DashboardView.vue'
import ProjectCard from '../src/components/ProjectCard.vue'
import { createAppRouter } from '../src/router.js'
import { useProjectsStore } from '../src/stores/projects.js'
import { useWizardStore } from '../src/stores/wizard.js'
import { installBridge, project } from './fakeBridge.js'

const SETUP = { supported: true, brew_installed: true, docker_installed: true, ready: false, install_method: 'colima' }
const RUNNING = { available: true, installed: true, version: '27.1' }
const STOPPED = { available: false, installed: true, version: null }

let wrapper
let store
let router

beforeEach(async () => {
  setActivePinia(createPinia())
  store = useProjectsStore()
  store.setupStatus = SETUP
  store.docker = RUNNING
  installBridge({ list_projects: () => store.projects })
  router = createAppRouter(createMemoryHistory())
  router.push('/')
  await router.isReady()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

function mountWith(component, props = {}) {
  wrapper = mount(component, { props, global: { plugins: [router] } })
  return wrapper
}

const buttonNamed = (label) => wrapper.findAll('button').find((button) => button.text() === label)

function details(card) {
  const labels = card.findAll('dt').map((dt) => dt.text())
  const values = card.findAll('dd').map((dd) => dd.text())
  return Object.fromEntries(labels.map((label, i) => [label, values[i]]))
}

describe('DashboardView', () => {
  it('shows only the loading line while the list loads', () => {
    store.loading = true
    store.projects = [project()]
    mountWith(DashboardView)
    expect(wrapper.text()).toContain('Loading projects…')
    expect(wrapper.text()).not.toContain('Shop')
  })

  it('without Docker and projects shows the setup card above a disabled empty state', () => {
    store.docker = STOPPED
    mountWith(DashboardView)
    const text = wrapper.text()
    expect(text.indexOf('Colima is not running')).toBeLessThan(text.indexOf('No projects yet'))
    expect(text).toContain(
      'Select a Laravel project folder and Harvoke will scan, configure, and start your environment in under 60 seconds.',
    )
    expect(buttonNamed('Open Laravel Project').attributes('disabled')).toBeDefined()
  })

  it('lists the projects in the store order with their count, and no setup card while Docker runs', () => {
    store.projects = [project({ id: 'a', name: 'Shop' }), project({ id: 'b', name: 'Blog' })]
    mountWith(DashboardView)
    expect(wrapper.text()).toContain('Projects')
    expect(wrapper.text()).toContain('2 total')
    expect(wrapper.findAllComponents(ProjectCard).map((card) => card.find('h3').text())).toEqual(['Shop', 'Blog'])
    expect(wrapper.text()).not.toContain('Colima')
    expect(buttonNamed('Add project').attributes('disabled')).toBeUndefined()
  })

  it('shows the runtime card, over a running tile whose status is unknown, once its own calls find the engine gone', async () => {
    vi.useFakeTimers()
    // The engine ran when the projects were last read; now the back end answers as without it.
    store.projects = [project({ status: 'running' })]
    installBridge({
      list_projects: () => [project({ status: 'running' })],
      get_environment_status: () => {
        throw 'docker ps -a --filter name=harvoke-shop --format {{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}} failed: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?'
      },
      refresh_system_status: () => ({ setup: { ...SETUP, docker_running: false }, docker: STOPPED }),
    })
    mountWith(DashboardView)
    expect(wrapper.text()).not.toContain('Colima is not running')

    await vi.advanceTimersByTimeAsync(60000)
    expect(wrapper.text()).toContain('Colima is not running')
    expect(wrapper.findComponent(ProjectCard).text()).toContain('Unknown')
    expect(wrapper.findComponent(ProjectCard).text()).not.toContain('Running')
    expect(buttonNamed('Add project').attributes('disabled')).toBeDefined()
  })

  it('shows the address of a tile that reads unknown as plain text while the engine is away', async () => {
    store.projects = [
      project({ id: 'a', status: 'running', url: 'http://localhost:49153' }),
      project({ id: 'b', name: 'Blog', status: 'stopped' }),
    ]
    store.docker = STOPPED
    mountWith(DashboardView)
    const [shop] = wrapper.findAllComponents(ProjectCard)
    expect(shop.text()).toContain('Unknown')
    expect(shop.text()).toContain('http://localhost:49153')
    expect(shop.find('a').exists()).toBe(false)


    store.docker = RUNNING
    await flushPromises()
    expect(wrapper.findAllComponents(ProjectCard)[0].find('a').attributes('href')).toBe('http://localhost:49153')
  })

  it('shows a project whose build runs as starting', async () => {
    store.projects = [project({ status: 'starting' })]
    mountWith(DashboardView)
    expect(wrapper.findComponent(ProjectCard).text()).toContain('Starting')
    expect(wrapper.findComponent(ProjectCard).text()).not.toContain('Error')
  })

  it.each([
    ['Open Laravel Project', []],
    ['Add project', [project()]],
  ])('"%s" resets the wizard, shows "Opening…" and opens it once', async (label, projects) => {
    vi.useFakeTimers()
    store.projects = projects
    const wizard = useWizardStore()
    wizard.error = 'old failure'
    const push = vi.spyOn(router, 'push')
    mountWith(DashboardView)

    await buttonNamed(label).trigger('click')
    expect(wizard.error).toBeNull()
    expect(wizard.openingProject).toBe(true)
    expect(wrapper.text()).toContain('Opening…')
    await buttonNamed('Opening…').trigger('click')
    expect(push).not.toHaveBeenCalled()

    await vi.advanceTimersByTimeAsync(50)
    expect(push).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.path).toBe('/wizard')
  })

  it('ends the opening state when the navigation fails', async () => {
    vi.useFakeTimers()
    store.projects = [project()]
    router.beforeEach((to) => to.path !== '/wizard')
    mountWith(DashboardView)

    await buttonNamed('Add project').trigger('click')
    await vi.advanceTimersByTimeAsync(50)
    expect(useWizardStore().openingProject).toBe(false)
    expect(router.currentRoute.value.path).toBe('/')
  })
})

describe('ProjectCard', () => {
  it.each([
    [
      'a Laravel project',
      { laravel_version: '11.9', php_version: '8.3', database: 'mysql', cache: 'valkey', queue: 'rabbitmq' },
      { Stack: 'Laravel', Laravel: '11.9', PHP: '8.3', Database: 'MySQL', Cache: 'Valkey', Queue: 'RabbitMQ' },
    ],
    [
      'a Laravel project without version and with unknown services',
      { laravel_version: null, php_version: '8.4', database: 'oracle', cache: 'memcached', queue: 'sqs' },
      { Stack: 'Laravel', Laravel: '—', PHP: '8.4', Database: 'oracle', Cache: 'memcached', Queue: 'sqs' },
    ],
    [
      'a JavaScript project',
      { stack: 'javascript', node_version: '20', dev_command: 'pnpm dev', package_manager: 'pnpm', cache: 'redis' },
      { Stack: 'JavaScript', Node: '20', Dev: 'pnpm dev', Package: 'pnpm' },
    ],
  ])('%s shows its details in order', (_, fields, expected) => {
    mountWith(ProjectCard, { project: project(fields) })
    expect(details(wrapper)).toEqual(expected)
    expect(Object.keys(details(wrapper))).toEqual(Object.keys(expected))
  })

  it('shows name, path and the stored status, and opens the project page when pressed', async () => {
    mountWith(ProjectCard, { project: project({ status: 'error' }) })
    expect(wrapper.find('h3').text()).toBe('Shop')
    expect(wrapper.text()).toContain('/home/dev/shop')
    expect(wrapper.text()).toContain('Error')

    await wrapper.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/project/p1')
  })

  it('opens the address link alone, never the project page', async () => {
    mountWith(ProjectCard, {
      project: project({ url: 'http://shop.test', exposed: true, expose_url: 'https://shop.trycloudflare.com' }),
    })
    const link = wrapper.find('a')
    expect(link.attributes()).toMatchObject({ href: 'http://shop.test', target: '_blank' })
    expect(wrapper.text()).toContain('Exposed: https://shop.trycloudflare.com')

    await link.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/')
  })
})
