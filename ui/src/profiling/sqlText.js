// An SQL text as shown: its "?" placeholders filled with the bound values, or
// the values listed under it when their number does not fit.

const SHORT_BINDING_LENGTH = 160
const NUMBER = /^-?\d+(\.\d+)?([eE][+-]?\d+)?$/
const QUOTED_UNCHANGED = /^(\[[\s\S]*\]|\{[\s\S]*\}|0x[0-9a-fA-F]+)$/

export function quoteSqlText(text) {
  return `'${text.replaceAll("'", "''")}'`
}

const isPrintable = (code) => (code >= 32 && code !== 127) || code === 9 || code === 10 || code === 13

// Replaces each run of control characters by a marker counting them.
export function markNonPrintable(text) {
  let marked = ''
  let run = 0
  const flushRun = () => {
    if (run > 0) marked += `[${run} non-printable byte${run === 1 ? '' : 's'}]`
    run = 0
  }
  for (const character of text) {
    if (isPrintable(character.codePointAt(0))) {
      flushRun()
      marked += character
    } else {
      run += 1
    }
  }
  flushRun()
  return marked
}

export function bindingLiteral(binding) {
  const text = String(binding).trim()
  if (text === 'null') return 'NULL'
  if (text === 'true') return '1'
  if (text === 'false') return '0'
  if (NUMBER.test(text)) return text
  if (QUOTED_UNCHANGED.test(text)) return quoteSqlText(text)
  return quoteSqlText(markNonPrintable(text))
}

export function shortBinding(binding) {
  const characters = Array.from(markNonPrintable(String(binding).trim()))
  if (characters.length === 0) return '(empty)'
  if (characters.length > SHORT_BINDING_LENGTH) {
    return `${characters.slice(0, SHORT_BINDING_LENGTH - 3).join('')}...`
  }
  return characters.join('')
}

export function appendBindingsComment(sql, bindings) {
  if (bindings.length === 0) return `${sql}\n--\n-- bindings: (none recorded)`
  const lines = bindings.map((binding, index) => `-- ${index + 1}. ${shortBinding(binding)}`)
  return [sql, '--', `-- bindings (${bindings.length}):`, ...lines].join('\n')
}

export function inlineBindings(sql, bindings = []) {
  const trimmed = sql.trimEnd()
  const placeholders = trimmed.split('?').length - 1
  if (placeholders === 0) return trimmed
  if (placeholders !== bindings.length) return appendBindingsComment(trimmed, bindings)
  let next = 0
  return trimmed.replaceAll('?', () => bindingLiteral(bindings[next++]))
}
