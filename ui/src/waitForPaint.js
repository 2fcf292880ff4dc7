import { nextTick } from 'vue'

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()))
}

// Lets a busy state set just before be painted before a long call starts.
export async function waitForPaint() {
  await nextTick()
  await nextFrame()
  await nextFrame()
}
