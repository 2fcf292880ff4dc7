import { ref } from 'vue'
import { waitForPaint } from './waitForPaint.js'

// One flag for every page, so a second "Back" press anywhere waits for the first.
const navigatingHome = ref(false)

export function useGoHome(store) {
  async function goHome(router) {
    if (navigatingHome.value) return
    navigatingHome.value = true
    try {
      await waitForPaint()
      await router.push('/')
      store.loadProjects()
    } finally {
      navigatingHome.value = false
    }
  }

  return { navigatingHome, goHome }
}
