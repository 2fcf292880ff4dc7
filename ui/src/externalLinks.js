import { ref } from 'vue'
import { invokeCommand } from './bridge.js'
import { failureText } from './failureText.js'

// Links that leave the app (the project's address, a tunnel, a profiling page)
// are handed to the system opener through the shell rather than left to the web
// view, whose navigation cannot report an opener that is missing or fails.
export function useExternalLinks() {
  const failure = ref(null)

  function openAddress(url) {
    failure.value = null
    invokeCommand('plugin:opener|open_url', { url }).catch((reason) => {
      failure.value = failureText(reason)
    })
  }

  function onClick(event) {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null
    const address = link?.getAttribute('href')
    if (!address || event.defaultPrevented || !/^https?:/i.test(address)) return
    event.preventDefault()
    openAddress(address)
  }

  return {
    failure,
    dismiss: () => (failure.value = null),
    // Capturing, so a link whose own handler stops the click is still opened here.
    install: () => document.addEventListener('click', onClick, true),
    uninstall: () => document.removeEventListener('click', onClick, true),
  }
}
