import { nextTick } from 'vue'

// Lets a busy state set just before be painted before a long call starts:
// the next render, then two animation frames.
export async function waitForPaint() {
  await nextTick()
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
}
