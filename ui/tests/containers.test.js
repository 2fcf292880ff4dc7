import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { resolveConfirm, useConfirmState } from '../src/confirm.js'
import ContainerConfigModal from '../src/components/ContainerConfigModal.vue'
import ProjectContainers from '../src/components/ProjectContainers.vue'
import ProjectQueuePanel from '../src/components/ProjectQueuePanel.vue'
import { commandsCalled, installBridge } from './fakeBridge.js'
import { answersInTurn, deferred } from './pending.js'
import { argsOf, buttonLabelled, environment, laravelProject, mountProjectPage, settle } from './projectPage.js'

const container = (ending, status = 'Up 2 minutes') => ({
  name: `harvoke-shop-${ending}`,
  image: `image-${ending}`,
  status,
  ports: [],
})

let wrapper

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  resolveConfirm(false)
  vi.useRealTimers()
})

// Each row as its service cell and the labels of its actions.
function rows() {
  return wrapper.findAll('tbody tr').map((row) => {
    const [service, , status, actions] = row.findAll('td')
    return {
      service: service.findAll('span').map((line) => line.text()).slice(0, -1).join(' | '),
      amber: status.classes().includes('text-amber-700'),
      actions: [...actions.find('div').element.children].map(
        (item) => `${item.textContent.trim()}${item.disabled ? ' (disabled)' : ''}`,
      ),
    }
  })
}

describe('containers table', () => {
  function mountTable(project, containers, props = {}) {
    wrapper = mount(ProjectContainers, { props: { project, containers, canAddQueue: true, ...props } })
  }

  it('names each container by its role and offers its actions', () => {
    mountTable(laravelProject({ queue_workers: [{ queues: 'default' }, { queues: ' emails, default ' }] }), [
      container('app'),
      container('db'),
      container('redis'),
      container('queue-1'),
      container('queue-2', 'Exited (1) 3 seconds ago'),
    ])

    expect(rows()).toEqual([
      { service: 'App', amber: false, actions: ['Config', 'Shell'] },
      { service: 'Database', amber: false, actions: ['Config', 'Shell'] },
      { service: 'Redis', amber: false, actions: ['—'] },
      { service: 'Queue 1 | Listens: default', amber: false, actions: ['Config', 'Remove', 'Shell'] },
      {
        service: 'Queue 2 | Listens: emails, default',
        amber: true,
        actions: ['Config', 'Remove', 'Shell (disabled)'],
      },
    ])
  })

  it.each([
    ['one worker', [{ queues: 'default' }], 'queue-1', 'Queue | Listens: default', ['Config', 'Shell']],
    ['a worker without number', [{ queues: 'a' }, { queues: 'b' }], 'queue', 'Queue', ['Config', 'Remove', 'Shell']],
  ])('%s', (_, workers, ending, service, actions) => {
    mountTable(laravelProject({ queue_workers: workers }), [container(ending, 'UP 1 second')])
    expect(rows()).toEqual([{ service, amber: false, actions }])
  })

  it.each([
    [15, false],
    [16, true],
  ])('with %i workers "Add queue" disabled is %s', (count, disabled) => {
    mountTable(laravelProject({ queue_workers: Array(count).fill({ queues: 'default' }) }), [container('app')])
    expect(buttonLabelled(wrapper, 'Add queue').element.disabled).toBe(disabled)
  })

  it('disables every action while the page is busy', () => {
    mountTable(laravelProject({ queue_workers: [{ queues: 'a' }, { queues: 'b' }] }), [container('queue-1')], {
      anyActionBusy: true,
    })
    expect(rows()[0].actions).toEqual(['Config (disabled)', 'Remove (disabled)', 'Shell (disabled)'])
    expect(buttonLabelled(wrapper, 'Add queue').element.disabled).toBe(true)
  })
})

describe('container actions on the project page', () => {
  let page

  beforeEach(() => {
    vi.useFakeTimers()
  })

  afterEach(() => {
    page?.wrapper.unmount()
    page = null
  })

  async function mountRunningPage(handlers) {
    const stored = laravelProject({ status: 'running', queue_workers: [{ queues: 'default' }, { queues: 'mail' }] })
    page = await mountProjectPage({
      stored,
      handlers: {
        get_environment_status: () =>
          environment('running', { containers: [container('app'), container('queue-1'), container('queue-2')] }),
        ...handlers,
      },
    })
  }

  it('removes a worker after the confirm dialog agrees', async () => {
    await mountRunningPage({ remove_queue_worker: () => laravelProject() })

    await page.wrapper.findAll('tbody tr')[2].find('button.zarn-action--danger').trigger('click')
    expect(useConfirmState()).toMatchObject({
      open: true,
      title: 'Remove queue 2?',
      message: 'This stops the container and removes it from the project. At least one queue must remain.',
      variant: 'danger',
    })
    resolveConfirm(true)
    await settle()

    expect(argsOf(page.invoke, 'remove_queue_worker')).toEqual([{ id: 'p1', index: 2 }])
    expect(commandsCalled(page.invoke).slice(-2)).toEqual(['get_environment_status', 'list_projects'])
  })

  describe('after a worker changes', () => {
    let listed
    const shellOfRow = (index) => page.wrapper.findAll('tbody tr')[index].findAll('button').at(-1)
    const statusOfRow = (index) => page.wrapper.findAll('tbody tr')[index].findAll('td')[2].text()

    async function mountWithWorkers(handlers) {
      listed = [container('app'), container('queue-1'), container('queue-2')]
      await mountRunningPage({
        get_environment_status: () => environment('running', { containers: listed }),
        ...handlers,
      })
      expect(shellOfRow(1).element.disabled).toBe(false)
    }

    it.each(['Stop', 'Start', 'Restart'])('"%s" in the queue panel refreshes the containers table', async (label) => {
      const idle = { connection: 'redis', worker_running: false, worker_active: false, pending_count: 0 }
      const answer = () => ({ success: true, output: '', exit_code: 0 })
      await mountWithWorkers({
        get_queue_status: () => ({ ...idle, worker_running: label !== 'Start' }),
        list_queue_jobs: () => ({ pending: [], processing: [], delayed: [] }),
        list_failed_jobs: () => [],
        stop_queue_worker: answer,
        start_queue_worker: answer,
        restart_queue_worker: answer,
      })
      await buttonLabelled(page.wrapper, 'Queues').trigger('click')
      await settle()

      const exited = 'Exited (0) 1 second ago'
      listed = [container('app'), container('queue-1', exited), container('queue-2', exited)]
      await buttonLabelled(page.wrapper.findComponent(ProjectQueuePanel), label).trigger('click')
      await settle()

      expect(statusOfRow(1)).toBe('Exited (0) 1 second ago')
      expect(shellOfRow(1).element.disabled).toBe(true)
    })

    it('saving its queue names refreshes the containers table', async () => {
      await mountWithWorkers({ update_queue_worker: () => page.stored })
      await page.wrapper.findAll('tbody tr')[2].findAll('button')[0].trigger('click')
      await settle()

      listed = [container('app'), container('queue-1'), container('queue-2', 'Up Less than a second')]
      const field = document.body.querySelector('.zarn-modal input')
      field.value = 'mail,high'
      field.dispatchEvent(new Event('input'))
      document.body.querySelector('.zarn-modal__footer').querySelectorAll('button')[1].click()
      await settle()

      expect(argsOf(page.invoke, 'update_queue_worker')).toEqual([{ id: 'p1', index: 2, queues: 'mail,high' }])
      expect(statusOfRow(2)).toBe('Up Less than a second')
    })
  })

  it('opens a shell without a target and shows a failure with the command line to run by hand', async () => {
    const failure =
      'Failed to open Terminal: x-terminal-emulator is not installed (no terminal program is set up under that name)\n' +
      'Run this in a terminal instead:\n' +
      "docker exec -it 'harvoke-shop-app' sh -lc 'cd /var/www/html && " +
      "if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi'"
    await mountRunningPage({
      open_container_shell: () => {
        throw failure
      },
    })

    await page.wrapper.findAll('tbody tr')[0].findAll('button').at(-1).trigger('click')
    await settle()

    expect(argsOf(page.invoke, 'open_container_shell')).toEqual([{ id: 'p1', containerName: 'harvoke-shop-app' }])
    const box = page.wrapper.find('[data-message-box="red"]')
    expect(box.element.textContent.trim()).toBe(failure)
    expect(box.classes()).toContain('whitespace-pre-wrap')
  })
})

describe('ContainerConfigModal', () => {
  function mountModal(props, handlers = {}) {
    const invoke = installBridge(handlers)
    wrapper = mount(ContainerConfigModal, {
      props: { open: true, project: laravelProject(), containerName: 'harvoke-shop-app', role: 'app', ...props },
      attachTo: document.body,
    })
    return invoke
  }

  const body = () => document.body.querySelector('.zarn-modal__body').textContent
  const footer = () => document.body.querySelector('.zarn-modal__footer')
  const title = () => document.body.querySelector('.zarn-modal__title').textContent

  it('tells a Laravel project without a frontend that there is nothing to configure', async () => {
    mountModal({})
    await flushPromises()

    expect(title()).toBe('App container config')
    expect(body()).toContain('This Laravel project has no frontend')
    expect(footer()).toBeNull()
  })

  it('still offers the current dev command when the scripts cannot be read', async () => {
    mountModal(
      { project: laravelProject({ has_frontend: true, dev_command: 'npm run dev' }) },
      {
        list_project_scripts: () => {
          throw 'Failed to parse /home/dev/shop/package.json'
        },
      },
    )
    await flushPromises()

    const options = [...document.body.querySelectorAll('option')].map((option) => option.value)
    expect(options).toEqual(['npm run dev'])
    expect(body()).toContain('Failed to parse /home/dev/shop/package.json')
  })

  it.each([
    ['options', (late) => late.resolve(['npm run stale'])],
    ['error', (late) => late.reject('Failed to parse the old package.json')],
  ])('ignores the late %s of an earlier opening', async (_, answerLate) => {
    const late = deferred()
    mountModal(
      { project: laravelProject({ has_frontend: true, dev_command: 'npm run dev' }) },
      { list_project_scripts: answersInTurn(late.promise, ['npm run dev', 'npm run build']) },
    )
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    await flushPromises()

    answerLate(late)
    await flushPromises()
    const options = [...document.body.querySelectorAll('option')].map((option) => option.value)
    expect(options).toEqual(['npm run dev', 'npm run build'])
    expect(body()).not.toContain('Failed to parse')
    expect(document.body.querySelector('select').disabled).toBe(false)
  })

  it('puts the current dev command first when the scripts lack it, and saves the choice', async () => {
    const invoke = mountModal(
      { project: laravelProject({ stack: 'javascript', dev_command: 'yarn dev' }) },
      { list_project_scripts: () => ['npm run build', 'npm run dev'], update_project_dev_command: () => ({}) },
    )
    await flushPromises()
    expect([...document.body.querySelectorAll('option')].map((option) => option.value)).toEqual([
      'yarn dev',
      'npm run build',
      'npm run dev',
    ])

    const select = document.body.querySelector('select')
    select.value = 'npm run build'
    select.dispatchEvent(new Event('change'))
    // A reloaded project list hands in a new record of the same project.
    await wrapper.setProps({ project: laravelProject({ stack: 'javascript', dev_command: 'yarn dev' }) })
    await flushPromises()
    expect(select.value).toBe('npm run build')
    expect(argsOf(invoke, 'list_project_scripts')).toHaveLength(1)
    footer().querySelectorAll('button')[1].click()
    await vi.waitFor(() => expect(wrapper.emitted('close')).toHaveLength(1))

    expect(argsOf(invoke, 'update_project_dev_command')).toEqual([{ id: 'p1', devCommand: 'npm run build' }])
    expect(wrapper.emitted('saved')).toHaveLength(1)
  })

  it('edits the queue names of its worker and keeps the dialog open on a refusal', async () => {
    let refuse = true
    const invoke = mountModal(
      {
        role: 'queue',
        containerName: 'harvoke-shop-queue-2',
        queueIndex: 2,
        project: laravelProject({ queue_workers: [{ queues: 'default' }, { queues: 'mail' }] }),
      },
      {
        update_queue_worker: () => {
          if (refuse) throw 'Queue names cannot be empty.'
          return laravelProject()
        },
      },
    )
    await flushPromises()
    const field = document.body.querySelector('input')
    expect(title()).toBe('Queue config')
    expect(field.value).toBe('mail')

    field.value = '  high,mail '
    field.dispatchEvent(new Event('input'))
    footer().querySelectorAll('button')[1].click()
    await vi.waitFor(() => expect(body()).toContain('Queue names cannot be empty.'))
    expect(wrapper.emitted('close')).toBeUndefined()

    refuse = false
    footer().querySelectorAll('button')[1].click()
    await vi.waitFor(() => expect(wrapper.emitted('close')).toHaveLength(1))
    expect(argsOf(invoke, 'update_queue_worker').at(-1)).toEqual({ id: 'p1', index: 2, queues: 'high,mail' })
  })

  it.each([
    ['high , mail', 'high,mail'],
    [' high, ,mail ,', 'high,mail'],
    [' , ,', null],
    ['', null],
  ])('saves the queue names "%s" trimmed, or refuses a text naming none', async (typed, sent) => {
    const invoke = mountModal(
      { role: 'queue', containerName: 'harvoke-shop-queue-1', queueIndex: 1 },
      { update_queue_worker: () => laravelProject() },
    )
    await flushPromises()
    const field = document.body.querySelector('input')
    field.value = typed
    field.dispatchEvent(new Event('input'))
    footer().querySelectorAll('button')[1].click()
    await flushPromises()

    if (sent) {
      await vi.waitFor(() => expect(wrapper.emitted('close')).toHaveLength(1))
      expect(argsOf(invoke, 'update_queue_worker')).toEqual([{ id: 'p1', index: 1, queues: sent }])
    } else {
      expect(body()).toContain('Queue names cannot be empty.')
      expect(argsOf(invoke, 'update_queue_worker')).toEqual([])
      expect(wrapper.emitted('close')).toBeUndefined()
    }
  })

  it('shows the database engine', () => {
    mountModal({ role: 'db', containerName: 'harvoke-shop-db' })
    expect(title()).toBe('Database container')
    expect(body()).toContain('EnginePostgreSQL')
    expect(footer()).toBeNull()
  })
})
