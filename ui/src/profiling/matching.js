// Which logged SQL query belongs to which profiled web request. Queries carry
// the address, method and host of the request that ran them and a timestamp;
// a query belongs to a request whose time window holds it and whose address
// is the same once both are written in one comparable form.

const NOT_RECORDED = '—'
const WINDOW_SLACK_SECONDS = 0.25

const isKnown = (text) => Boolean(text) && text !== NOT_RECORDED

// "+" as a blank, then percent-escapes; a malformed escape leaves the text as it was.
export function decodeQueryValue(text) {
  try {
    return decodeURIComponent(text.replaceAll('+', ' '))
  } catch {
    return text
  }
}

function sortedQuery(pairs) {
  const sorted = [...pairs].sort(([a], [b]) => a.localeCompare(b))
  return new URLSearchParams(sorted).toString()
}

const joinPathAndQuery = (path, query) => (query ? `${path}?${query}` : path)

function parseAddress(address) {
  try {
    return new URL(address)
  } catch {
    return null
  }
}

// A comparable form of a request address: the decoded path and the query
// parameters sorted by name; scheme, host, port and fragment dropped.
export function normalizeRequestUri(text) {
  if (!text || text === NOT_RECORDED) return ''
  const absolute = text.startsWith('http')
    ? text
    : `http://localhost${text.startsWith('/') ? '' : '/'}${text}`
  const url = parseAddress(absolute)
  if (url) {
    const pairs = [...url.searchParams].map(([name, value]) => [name, decodeQueryValue(value)])
    return joinPathAndQuery(decodeQueryValue(url.pathname), sortedQuery(pairs))
  }
  const [path, query = ''] = text.split('?')
  return joinPathAndQuery(decodeQueryValue(path), sortedQuery(new URLSearchParams(query)))
}

export function sameRequestUri(a, b) {
  const normalized = normalizeRequestUri(a)
  return normalized !== '' && normalized === normalizeRequestUri(b)
}

// The request's run time in epoch seconds, with a little slack after its end.
export function reportWindow(report) {
  return {
    start: report.exec_ts,
    end: report.exec_ts + report.wall_time_ms / 1000 + WINDOW_SLACK_SECONDS,
  }
}

export function queryMatchesReport(query, report) {
  if (!isKnown(query.uri)) return false
  const { start, end } = reportWindow(report)
  if (query.ts == null || query.ts < start || query.ts > end) return false
  if (isKnown(query.host) && isKnown(report.http_host) && query.host !== report.http_host) return false
  if (isKnown(query.method) && isKnown(report.http_method) && query.method !== report.http_method) return false

  const queryAddress = normalizeRequestUri(query.uri)
  const reportAddress = normalizeRequestUri(report.http_request_uri)
  if (!queryAddress || !reportAddress) return false
  if (queryAddress === reportAddress) return true

  // A request profiled without its query string still owns queries logged with one.
  const [queryPath, queryString] = queryAddress.split('?')
  const [reportPath, reportString] = reportAddress.split('?')
  return queryPath === reportPath && reportString === undefined && queryString !== undefined
}

export function matchScore(query, report) {
  const middle = report.exec_ts + report.wall_time_ms / 2000
  const sameAddress = sameRequestUri(query.uri, report.http_request_uri) ? 500 : 0
  return 1000 - 100 * Math.abs(query.ts - middle) + sameAddress
}

export function sortQueriesNewestFirst(queries) {
  return [...queries].sort(
    (a, b) => (b.ts ?? 0) - (a.ts ?? 0) || b.seq - a.seq || b.sql.localeCompare(a.sql),
  )
}

// Map from each report's key to the queries it owns; each query goes to its
// best-scoring matching report, or to none.
export function assignQueriesToReports(queries, reports) {
  const assignment = new Map(reports.map((report) => [report.key, []]))
  for (const query of sortQueriesNewestFirst(queries)) {
    let best = null
    let bestScore = -Infinity
    for (const report of reports) {
      if (!queryMatchesReport(query, report)) continue
      const score = matchScore(query, report)
      if (score > bestScore) {
        best = report
        bestScore = score
      }
    }
    if (best) assignment.get(best.key).push(query)
  }
  return assignment
}

export function queriesForReport(report, queries, reports) {
  if (!report) return sortQueriesNewestFirst(queries)
  if (reports.length > 0) {
    return sortQueriesNewestFirst(assignQueriesToReports(queries, reports).get(report.key) ?? [])
  }
  return sortQueriesNewestFirst(queries.filter((query) => queryMatchesReport(query, report)))
}

// Counts and first elements only: a change further down the lists that keeps
// them is picked up once one of these moves.
export function profilingSignature(reports, queries) {
  const first = queries[0]
  const firstQuery = first ? `${first.seq}:${first.ts}` : ''
  return `${reports.length}:${reports[0]?.key ?? ''}:${queries.length}:${firstQuery}`
}
