// Figures of the profiling report.

const MIN_BAR_PERCENT = 8

// Halves round up, as Math.round does for the non-negative figures shown here.
export function barWidth(value, largest) {
  if (!largest) return '0%'
  return `${Math.max(MIN_BAR_PERCENT, Math.round((value / largest) * 100))}%`
}

export function formatWallTime(ms) {
  if (ms < 1) return '<1 ms'
  if (ms < 10) return `${ms.toFixed(1)} ms`
  if (ms < 1000) return `${Math.round(ms)} ms`
  return `${(ms / 1000).toFixed(2)} s`
}

// A query logged without a duration reads "—".
export function formatSqlTime(ms) {
  if (ms == null) return '—'
  if (ms < 1) return `${ms.toFixed(2)} ms`
  if (ms < 1000) return `${Math.round(ms)} ms`
  return `${(ms / 1000).toFixed(2)} s`
}

export function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

const METHOD_BADGES = {
  GET: 'bg-emerald-100 text-emerald-700',
  POST: 'bg-sky-100 text-sky-700',
  PUT: 'bg-amber-100 text-amber-800',
  PATCH: 'bg-amber-100 text-amber-800',
  DELETE: 'bg-red-100 text-red-700',
}

export function methodBadgeClass(method) {
  return METHOD_BADGES[String(method).toUpperCase()] ?? 'bg-violet-100 text-violet-700'
}

export function summarizeReports(reports) {
  if (reports.length === 0) return { count: 0, average: 0, slowest: 0 }
  const times = reports.map((report) => report.wall_time_ms)
  const total = times.reduce((sum, time) => sum + time, 0)
  return { count: reports.length, average: Math.round(total / reports.length), slowest: Math.max(...times) }
}
