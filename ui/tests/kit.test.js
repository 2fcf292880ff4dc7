import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { askConfirm, resolveConfirm, useConfirmState } from '../src/confirm.js'
import { statusClasses } from '../src/statusClasses.js'
import ConfirmModal from '../src/components/ConfirmModal.vue'
import StatusBadge from '../src/components/StatusBadge.vue'
import ZarnLogo from '../src/components/ZarnLogo.vue'
import ZarnModal from '../src/components/ZarnModal.vue'

let wrapper

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  resolveConfirm(false)
})

function mountModal(props, slots = {}) {
  wrapper = mount(ZarnModal, {
    props: { open: true, title: 'Container settings', ...props },
    slots: { default: '<p>body</p>', ...slots },
    attachTo: document.body,
  })
  return wrapper
}

const backdrop = () => document.body.querySelector('[role="dialog"]')
const closeButton = () => document.body.querySelector('button[aria-label="Close"]')

describe('ZarnModal', () => {
  it('renders into the body, labelled by its title, with a footer only when given', async () => {
    mountModal({ subtitle: 'harvoke-shop-app' })
    expect(backdrop().getAttribute('aria-modal')).toBe('true')
    const title = document.getElementById(backdrop().getAttribute('aria-labelledby'))
    expect(title.textContent).toBe('Container settings')
    expect(document.body.querySelector('.zarn-modal__subtitle').textContent).toBe('harvoke-shop-app')
    expect(document.body.querySelector('.zarn-modal__footer')).toBeNull()

    await wrapper.setProps({ open: false })
    expect(backdrop()).toBeNull()
  })

  it.each([
    [false, 2],
    [true, 0],
  ])('busy %s: close button and backdrop emit close %i times', async (busy, expected) => {
    mountModal({ busy })

    closeButton().click()
    backdrop().click()
    document.body.querySelector('.zarn-modal__panel').click()
    await nextTick()

    expect(closeButton().disabled).toBe(busy)
    expect(wrapper.emitted('close') ?? []).toHaveLength(expected)
  })

  it('Escape closes only the dialog on top, and none while busy', async () => {
    const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    mountModal({})
    const below = wrapper
    const above = mount(ZarnModal, { props: { open: true, title: 'Confirm' }, attachTo: document.body })

    escape()
    expect(above.emitted('close')).toHaveLength(1)
    expect(below.emitted('close')).toBeUndefined()

    await above.setProps({ open: false })
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    escape()
    expect(below.emitted('close')).toHaveLength(1)

    await below.setProps({ busy: true })
    escape()
    expect(below.emitted('close')).toHaveLength(1)
    above.unmount()
  })

  it('never shows outside text as markup', () => {
    mountModal({ title: '<img src=x onerror=alert(1)>' })
    expect(document.body.querySelector('.zarn-modal img')).toBeNull()
    expect(document.body.querySelector('.zarn-modal__title').textContent).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('askConfirm with ConfirmModal', () => {
  function mountConfirm() {
    wrapper = mount(ConfirmModal, { attachTo: document.body })
  }

  function button(label) {
    return [...document.body.querySelectorAll('.zarn-modal__footer button')].find(
      (candidate) => candidate.textContent.trim() === label,
    )
  }

  it('fills in defaults and answers true on confirm', async () => {
    mountConfirm()
    const answer = askConfirm({ title: 'Stop?', message: 'Stop the worker.' })
    await nextTick()

    expect(useConfirmState()).toMatchObject({ open: true, confirmLabel: 'Confirm', cancelLabel: 'Cancel', variant: 'default' })
    expect(closeButton()).toBeNull()
    expect(button('Confirm').className).toBe('zarn-btn')
    button('Confirm').click()

    await expect(answer).resolves.toBe(true)
    expect(useConfirmState().open).toBe(false)
  })

  it.each([
    ['the cancel button', () => button('Keep').click()],
    ['the backdrop', () => backdrop().click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ])('answers false on %s', async (_, cancel) => {
    mountConfirm()
    const answer = askConfirm({
      title: 'Delete project?',
      message: 'This removes its containers.',
      confirmLabel: 'Delete',
      cancelLabel: 'Keep',
      variant: 'danger',
    })
    await nextTick()
    expect(button('Delete').className).toBe('zarn-btn-danger')

    cancel()
    await expect(answer).resolves.toBe(false)
  })

  it('a second question answers the first false and shows the second', async () => {
    mountConfirm()
    const first = askConfirm({ title: 'First', message: 'one' })
    const second = askConfirm({ title: 'Second', message: 'two' })
    await nextTick()

    await expect(first).resolves.toBe(false)
    expect(document.body.querySelector('.zarn-modal__title').textContent).toBe('Second')
    button('Confirm').click()
    await expect(second).resolves.toBe(true)
  })
})

describe('status pill', () => {
  const AMBER = 'bg-amber-50 text-amber-800 ring-amber-200'
  const RUNNING = 'bg-[#e6efe8] text-[#3d6b4f] ring-[#b8cfc0]'

  it.each([
    ['running', 'degraded', AMBER, 'running · degraded'],
    ['running', undefined, RUNNING, 'Running'],
    ['running', 'healthy', RUNNING, 'Running'],
    ['starting', undefined, AMBER, 'Starting'],
    ['error', 'degraded', 'bg-[#f5e6e6] text-[#9b3d3d] ring-[#ddb8b8]', 'Error'],
    ['stopped', undefined, 'bg-[#f5e6e6] text-[#9b4545] ring-[#ddb8b8]', 'Stopped'],
    ['paused', undefined, 'bg-[#f5e6e6] text-[#9b4545] ring-[#ddb8b8]', 'Paused'],
  ])('%s / %s', (status, health, classes, label) => {
    expect(statusClasses(status, health)).toBe(classes)
    wrapper = mount(StatusBadge, { props: { status, health } })
    expect(wrapper.text()).toBe(label)
    for (const cls of classes.split(' ')) expect(wrapper.classes()).toContain(cls)
  })
})

describe('ZarnLogo', () => {
  it('gives each instance its own gradient identifiers', () => {
    wrapper = mount({ components: { ZarnLogo }, template: '<div><ZarnLogo /><ZarnLogo :size="72" show-glow /></div>' })
    const ids = wrapper.findAll('linearGradient').map((gradient) => gradient.attributes('id'))

    expect(ids).toHaveLength(2)
    expect(new Set(ids).size).toBe(2)
    for (const id of ids) expect(id).toMatch(/^zarn-[0-9a-z]{7}-bg$/)
    expect(wrapper.findAll('svg[aria-label="Harvoke"]')[1].attributes('width')).toBe('72')
  })
})
