// Only web addresses become links; any other text is shown as plain text.
export function isWebAddress(text) {
  return typeof text === 'string' && /^https?:\/\//i.test(text)
}
