import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { decideHostsEdit } from '../src/decideHostsEdit.js'
import { useGoHome } from '../src/useGoHome.js'
import EnvironmentStartLog from '../src/components/EnvironmentStartLog.vue'
import WorkflowSteps from '../src/components/WorkflowSteps.vue'
import { commandsCalled, installBridge, project } from './fakeBridge.js'
import { deferred } from './pending.js'

describe('decideHostsEdit', () => {
  const allowed = (allowHostsEdit) => ({ allowHostsEdit, hostsNotAdded: null })
  it.each([
    ['no hosts entries wanted', { use_hosts: false }, {}, allowed(false), []],
    ['the entry exists', {}, { configured: true, supported: true }, allowed(true), ['check_hosts']],
    ['the prompt adds it', {}, { configured: false, supported: true }, allowed(true), ['check_hosts', 'configure_hosts']],
    [
      'the prompt cannot be raised',
      {},
      { configured: false, supported: true, declined: true },
      {
        allowHostsEdit: false,
        hostsNotAdded:
          'The hosts entry for shop.test was not added, so the app uses its localhost address. ' +
          'Reason: Could not request admin access: pkexec is not installed',
      },
      ['check_hosts', 'configure_hosts'],
    ],
    ['hosts editing is unsupported', {}, { configured: false, supported: false }, allowed(false), ['check_hosts']],
  ])('%s: %s', async (_, fields, hosts, expected, commands) => {
    const invoke = installBridge({
      check_hosts: () => hosts,
      configure_hosts: () =>
        hosts.declined
          ? { success: false, configured: false, message: 'Could not request admin access: pkexec is not installed' }
          : { success: true, configured: true, message: 'Added shop.test → 127.0.0.1 in /etc/hosts.' },
    })
    await expect(decideHostsEdit(project({ use_hosts: true, domain: 'shop.test', ...fields }))).resolves.toEqual(expected)
    expect(commandsCalled(invoke)).toEqual(commands)
  })

  it('rejects with the text of a failed hosts call', async () => {
    installBridge({
      check_hosts: () => {
        throw 'hosts file unreadable'
      },
    })
    await expect(decideHostsEdit(project({ use_hosts: true, domain: 'shop.test' }))).rejects.toBe('hosts file unreadable')
  })
})

describe('useGoHome', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shares one flag, so a second press anywhere waits for the first navigation', async () => {
    const store = { loadProjects: vi.fn() }
    const navigation = deferred()
    const router = { push: vi.fn(() => navigation.promise) }
    const page = useGoHome(store)
    const otherPage = useGoHome(store)

    const first = page.goHome(router)
    expect(otherPage.navigatingHome.value).toBe(true)
    await vi.advanceTimersByTimeAsync(50)
    await otherPage.goHome(router)
    expect(router.push).toHaveBeenCalledTimes(1)

    navigation.resolve()
    await first
    expect(router.push).toHaveBeenCalledWith('/')
    expect(store.loadProjects).toHaveBeenCalledTimes(1)
    expect(page.navigatingHome.value).toBe(false)
  })
})

describe('build pieces', () => {
  it.each([
    [{ lines: [], active: false }, ''],
    [{ lines: [], active: true }, 'Building environment…Waiting for output…'],
    [{ lines: ['one', 'two'], active: false }, 'Build logone\ntwo'],
  ])('EnvironmentStartLog %j reads %j', (props, text) => {
    expect(mount(EnvironmentStartLog, { props }).text()).toBe(text)
  })

  it('WorkflowSteps marks each step and keeps the message lines', () => {
    const wrapper = mount(WorkflowSteps, {
      props: {
        steps: [
          { name: 'Network', status: 'done', message: null },
          { name: 'Database', status: 'error', message: 'port 5432\nin use' },
          { name: 'App', status: 'running', message: null },
        ],
      },
    })
    const rows = wrapper.findAll('li')
    expect(rows.map((row) => row.find('span').text())).toEqual(['✓', '✕', '○'])
    expect(rows[1].text()).toContain('port 5432\nin use')
  })
})
