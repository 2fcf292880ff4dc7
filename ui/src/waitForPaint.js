import { nextTick } from 'vue'

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve))

// Lets a busy state set just before show on screen before a long call starts.
export async function waitForPaint() {
  await nextTick()
  await nextFrame()
  await nextFrame()
}
