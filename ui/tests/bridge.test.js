import { describe, expect, it } from 'vitest'
import { invokeCommand } from '../src/bridge.js'
import { installBridge } from './fakeBridge.js'

describe('invokeCommand', () => {
  it('hands command, arguments and options to the shell and answers its result', async () => {
    const invoke = installBridge({ get_project: () => ({ id: 'p1' }) })
    const options = { headers: {} }

    await expect(invokeCommand('get_project', { id: 'p1' }, options)).resolves.toEqual({ id: 'p1' })
    expect(invoke).toHaveBeenCalledWith('get_project', { id: 'p1' }, options)
  })

  it('sends an empty object when no arguments are given and drops undefined keys', async () => {
    const invoke = installBridge({ list_projects: () => [], get_logs: () => [] })

    await invokeCommand('list_projects')
    await invokeCommand('get_logs', { id: 'p1', tail: undefined, zero: 0, none: null })

    expect(invoke.mock.calls[0][1]).toEqual({})
    expect(invoke.mock.calls[1][1]).toStrictEqual({ id: 'p1', zero: 0, none: null })
  })

  it('rejects with the back end error text unchanged', async () => {
    installBridge({
      get_project: () => {
        throw 'Project not found'
      },
    })

    await expect(invokeCommand('get_project', { id: 'x' })).rejects.toBe('Project not found')
  })
})
