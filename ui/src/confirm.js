import { reactive } from 'vue'

// The one yes/no question of the whole interface, shown by ConfirmModal.
const confirmState = reactive({
  open: false,
  title: '',
  message: '',
  confirmLabel: 'Confirm',
  cancelLabel: 'Cancel',
  variant: 'default',
})

let settlePending = null

export function askConfirm({ title, message, confirmLabel, cancelLabel, variant }) {
  if (settlePending) {
    const settle = settlePending
    settlePending = null
    settle(false)
  }
  Object.assign(confirmState, {
    open: true,
    title,
    message,
    confirmLabel: confirmLabel ?? 'Confirm',
    cancelLabel: cancelLabel ?? 'Cancel',
    variant: variant ?? 'default',
  })
  return new Promise((resolve) => {
    settlePending = resolve
  })
}

export function resolveConfirm(answer) {
  confirmState.open = false
  const settle = settlePending
  settlePending = null
  settle?.(answer)
}

export function useConfirmState() {
  return confirmState
}
