import { invokeCommand } from './bridge.js'

// The shell's native open dialog; answers the chosen path, or null when cancelled.
export function openDialog(options) {
  return invokeCommand('plugin:dialog|open', { options: Object.freeze({ ...options }) })
}
