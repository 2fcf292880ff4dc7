// Local date and time of an RFC 3339 text or of seconds since the Unix epoch;
// a value that reads as no date is shown unchanged.
export function formatLocalDateTime(value) {
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value)
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString()
}

// Local time of day of seconds since the Unix epoch.
export function formatLocalTime(seconds) {
  return new Date(seconds * 1000).toLocaleTimeString()
}
