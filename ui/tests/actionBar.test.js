import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ProjectActionBar from '../src/components/ProjectActionBar.vue'

const CURSOR = { id: 'cursor', name: 'Cursor', app_path: '/usr/bin/cursor' }
const ZED = { id: 'zed', name: 'Zed', app_path: '/usr/bin/zed' }

let wrapper

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

function mountBar(props) {
  wrapper = mount(ProjectActionBar, {
    props: { status: 'stopped', dockerAvailable: true, dockerInstalled: true, ...props },
    attachTo: document.body,
  })
  return wrapper
}

// Each shown control by its text: whether it is disabled.
function controls() {
  return Object.fromEntries(
    wrapper.findAll('button').map((button) => [button.text().trim(), button.element.disabled]),
  )
}

describe('ProjectActionBar', () => {
  it.each([
    [
      'a build runs',
      { status: 'starting', actionLoading: 'start', anyActionBusy: true, installedIdes: [CURSOR] },
      { Stop: true, Rebuild: true, 'Open in IDE ▾': true, Normal: true, Boost: true, Profiling: true, Delete: true },
    ],
    [
      'Docker is not available',
      { dockerAvailable: false },
      { Build: true, Rebuild: false, 'Setup AI': false, Normal: false, Boost: false, Profiling: true, Delete: false },
    ],
    [
      'the Docker tool is missing and nothing runs',
      { dockerInstalled: false, showProfilingButton: false },
      { Build: false, Rebuild: false, 'Setup AI': false, Delete: false },
    ],
    [
      'a running Laravel project with queues',
      { status: 'running', showQueueButton: true, showQueue: true, tunnelActive: true, profilingActive: true },
      {
        Stop: false,
        Rebuild: false,
        'Setup AI': false,
        'Hide queues': false,
        Console: false,
        Normal: false,
        Boost: false,
        'Tunnel on': false,
        'Profiling on': false,
        Delete: false,
      },
    ],
    [
      'the profile switches',
      { status: 'running', boostBusy: true, boostTarget: 'boost', anyActionBusy: true },
      {
        Stop: true,
        Rebuild: true,
        'Setup AI': true,
        Console: true,
        Normal: false,
        Boost: false,
        Tunnel: true,
        Profiling: true,
        Delete: true,
      },
    ],
    [
      'a tunnel starts',
      { status: 'running', actionLoading: 'expose', anyActionBusy: true, showProfilingButton: false },
      { Stop: true, Rebuild: true, 'Setup AI': true, Console: true, Normal: true, Boost: true, 'Starting…': false, Delete: true },
    ],
  ])('when %s', (_, props, expected) => {
    mountBar(props)
    expect(controls()).toEqual(expected)
  })

  it('shows no Docker resources group without the Docker tool', () => {
    mountBar({ dockerInstalled: false })
    expect(wrapper.find('[aria-label="Docker resources"]').exists()).toBe(false)
    expect(wrapper.find('[aria-label="Environment"]').exists()).toBe(true)
  })

  it('puts the busy indicator on the profile being switched to, and marks neither active', () => {
    mountBar({ boostBusy: true, boostTarget: 'boost', boostMode: 'normal' })
    const [normal, boost] = wrapper.find('[aria-label="Docker resources"]').findAll('button')

    expect(boost.attributes('aria-busy')).toBe('true')
    expect(normal.attributes('aria-busy')).toBe('false')
    expect(normal.attributes('aria-pressed')).toBe('true')
    expect(normal.classes()).not.toContain('is-active')
  })

  it('emits each press as its event', async () => {
    mountBar({ status: 'running', installedIdes: [ZED], showIdeMenu: true, showQueueButton: true })
    for (const label of ['Stop', 'Rebuild', 'Queues', 'Console', 'Tunnel', 'Profiling', 'Delete', 'Zed', 'Boost']) {
      await wrapper.findAll('button').find((button) => button.text().trim() === label).trigger('click')
    }

    expect(Object.keys(wrapper.emitted())).toEqual(
      expect.arrayContaining(['stop', 'restart', 'toggleQueue', 'toggleConsole', 'toggleTunnel', 'toggleProfiling', 'delete']),
    )
    expect(wrapper.emitted('openIde')).toEqual([['zed']])
    expect(wrapper.emitted('setBoost')).toEqual([['boost']])
  })

  it('lists Cursor first as the AI item, then the other editors, and offers no AI set-up', () => {
    mountBar({ installedIdes: [ZED, CURSOR], cursorInstalled: true, showIdeMenu: true })

    const items = wrapper.findAll('[role="menuitem"]').map((item) => item.text())
    expect(items).toEqual(['Cursor AI', 'Zed'])
    expect(controls()).not.toHaveProperty('Setup AI')
  })

  it('with only Cursor installed the menu holds the Cursor item alone', () => {
    mountBar({ installedIdes: [CURSOR], cursorInstalled: true, showIdeMenu: true })
    expect(wrapper.findAll('[role="menuitem"]').map((item) => item.text())).toEqual(['Cursor AI'])
  })

  it('closes an open editor menu on a click outside, never on its own button', async () => {
    mountBar({ installedIdes: [ZED], showIdeMenu: true })

    await wrapper.find('[aria-expanded="true"]').trigger('click')
    expect(wrapper.emitted('toggleIdeMenu')).toHaveLength(1)
    expect(wrapper.emitted('closeIdeMenu')).toBeUndefined()

    document.body.click()
    expect(wrapper.emitted('closeIdeMenu')).toHaveLength(1)

    await wrapper.setProps({ showIdeMenu: false })
    document.body.click()
    expect(wrapper.emitted('closeIdeMenu')).toHaveLength(1)
  })
})
