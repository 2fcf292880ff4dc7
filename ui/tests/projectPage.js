import { vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'
import { useProjectsStore } from '../src/stores/projects.js'
import ProjectView from '../src/views/ProjectView.vue'
import { installBridge, project } from './fakeBridge.js'

// A Laravel project as the back end lists it.
export function laravelProject(overrides = {}) {
  return project({
    laravel_version: '11.9',
    php_version: '8.3',
    node_version: '22',
    package_manager: 'npm',
    dev_command: 'npm run dev',
    database: 'postgresql',
    cache: 'redis',
    queue: 'redis',
    domain: 'shop.test',
    use_hosts: false,
    has_frontend: false,
    exposed: false,
    expose_url: null,
    queue_workers: [{ queues: 'default' }],
    ...overrides,
  })
}

export function environment(status, extra = {}) {
  return { project_id: 'p1', status, health: 'healthy', url: null, containers: [], message: null, steps: [], ...extra }
}

// Time enough for a paint wait and the answers of an idle fake bridge.
export const settle = () => vi.advanceTimersByTimeAsync(50)

// Mounts the project page for "p1" with fake timers. `page.stored` is what
// list_projects answers; tests change it to move the project along.
// `page.open()` opens the page again on the same store, as a later visit does.
export async function mountProjectPage({ stored = laravelProject(), handlers = {}, docker } = {}) {
  const page = { stored }
  page.invoke = installBridge({
    maintain_ai: () => null,
    list_projects: () => [page.stored],
    get_environment_status: () => environment(page.stored.status),
    get_expose_status: () => ({ active: false, url: null, cloudflared_installed: true, provider: null }),
    get_profiling_status: () => ({ installed: false, app_url: null, warning: null }),
    get_colima_boost: () => ({ mode: 'normal', cpu: 2, memory_gb: 4 }),
    list_installed_ides: () => [],
    check_ai_connected: () => false,
    ...handlers,
  })
  const pinia = createPinia()
  setActivePinia(pinia)
  page.store = useProjectsStore()
  page.store.docker = docker ?? { available: true, installed: true, version: '27.1' }
  page.router = createAppRouter(createMemoryHistory())
  await page.router.push('/project/p1')
  page.open = async () => {
    page.wrapper = mount(ProjectView, {
      props: { id: 'p1' },
      global: { plugins: [pinia, page.router] },
      attachTo: document.body,
    })
    await settle()
  }
  await page.open()
  return page
}

export function buttonLabelled(wrapper, label) {
  return wrapper.findAll('button').find((button) => button.text().trim() === label)
}

// The arguments of every call of one command, in order.
export function argsOf(invoke, command) {
  return invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args)
}
