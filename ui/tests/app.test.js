import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import App from '../src/App.vue'
import { createAppRouter } from '../src/router.js'
import { commandsCalled, installBridge, project } from './fakeBridge.js'

const SETUP = { ready: true }
const RUNNING_DOCKER = { available: true, installed: true, version: '27.1.1' }

let wrapper

beforeEach(() => {
  document.body.innerHTML = '<div id="boot-splash"></div>'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function mountApp(path, handlers) {
  const invoke = installBridge({
    maintain_ai: () => null,
    refresh_system_status: () => ({ setup: SETUP, docker: RUNNING_DOCKER }),
    list_projects: () => [project({ name: 'Shop', status: 'running' })],
    ...handlers,
  })
  const router = createAppRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  wrapper = mount(App, { global: { plugins: [createPinia(), router] }, attachTo: document.body })
  await flushPromises()
  return { invoke, router }
}

const splash = () => wrapper.find('[aria-label="Loading Harvoke"]')
const layout = () => wrapper.find('header').element.parentElement

describe('App', () => {
  it('starts up: maintains the AI connection, bootstraps, then shows the dashboard', async () => {
    const { invoke } = await mountApp('/')

    expect(commandsCalled(invoke).sort()).toEqual(['list_projects', 'maintain_ai', 'refresh_system_status'])
    expect(document.getElementById('boot-splash')).toBeNull()
    expect(splash().exists()).toBe(false)
    expect(layout().style.display).toBe('')
    expect(wrapper.text()).toContain('Shop')
    expect(wrapper.text()).toContain('Running')
    expect(wrapper.text()).toContain('Docker 27.1.1')
  })

  it('calls maintain_ai on every visibility change until unmounted', async () => {
    const { invoke } = await mountApp('/')

    document.dispatchEvent(new Event('visibilitychange'))
    document.dispatchEvent(new Event('visibilitychange'))
    wrapper.unmount()
    document.dispatchEvent(new Event('visibilitychange'))
    wrapper = null

    expect(commandsCalled(invoke).filter((name) => name === 'maintain_ai')).toHaveLength(3)
  })

  it('shows the interface without a Docker pill when the bootstrap fails', async () => {
    await mountApp('/', {
      maintain_ai: () => {
        throw 'not installed'
      },
      refresh_system_status: () => {
        throw 'docker probe failed'
      },
    })

    expect(document.getElementById('boot-splash')).toBeNull()
    expect(layout().style.display).toBe('')
    expect(wrapper.text()).not.toContain('Docker')
    expect(wrapper.text()).toContain('Shop')
  })

  it.each([
    [RUNNING_DOCKER, 'Docker 27.1.1'],
    [{ available: false, installed: true, version: null }, 'Docker stopped'],
    [{ available: false, installed: false, version: null }, 'Docker missing'],
  ])('Docker pill for %j reads "%s"', async (docker, label) => {
    await mountApp('/', { refresh_system_status: () => ({ setup: SETUP, docker }) })

    expect(wrapper.find('header').text()).toContain(label)
  })

  it.each([
    ['/project/p1', 'Shop'],
    ['/project/p1/profiling', 'Profiling report'],
    ['/wizard', 'New Project'],
  ])('route %s shows "%s"', async (path, text) => {
    await mountApp(path)

    expect(wrapper.find('main').text()).toContain(text)
  })

  it('an unknown path leaves the main area empty, and the logo leads home', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { router } = await mountApp('/nowhere')
    expect(wrapper.find('main').text()).toBe('')

    await wrapper.find('header button').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('dashboard')
  })

  it('hands address links to the system opener and shows why one could not open', async () => {
    const { invoke } = await mountApp('/', {
      list_projects: () => [project({ name: 'Shop', status: 'running', url: 'http://shop.test' })],
      'plugin:opener|open_url': () => {
        throw 'Failed to open http://shop.test: xdg-open is not installed; install the xdg-utils package'
      },
    })

    const link = wrapper.find('a[href="http://shop.test"]')
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    link.element.dispatchEvent(click)
    await flushPromises()

    expect(click.defaultPrevented).toBe(true)
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'http://shop.test' }, undefined)
    const alert = document.querySelector('[data-testid="link-failure"]')
    expect(alert.textContent).toContain('xdg-open is not installed; install the xdg-utils package')

    alert.querySelector('button').click()
    await flushPromises()
    expect(document.querySelector('[data-testid="link-failure"]')).toBeNull()
  })
})
