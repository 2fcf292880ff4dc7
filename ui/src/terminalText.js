// Console output arrives as a terminal would print it; the panel shows plain text.

// At each ESC, in this order: a control sequence, an operating-system command
// (ended by BEL or ESC \), a device-control/SOS/PM/APC string (ended by ESC \),
// then any other two-character escape. An unterminated form falls through.
const ESCAPE_SEQUENCE =
  /\x1b(?:\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]|\][^\x07]*?(?:\x07|\x1b\\)|[PX^_][^\x1b]*\x1b\\|[\x40-\x5f])/g

export function stripAnsi(text) {
  return text.replace(ESCAPE_SEQUENCE, '')
}

// A lone CR stays: it is what the program printed.
export function normalizeOutput(text) {
  return stripAnsi(text).replace(/\r\n/g, '\n')
}
