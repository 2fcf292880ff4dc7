// Small profiling records for tests: one request of a second to /orders and
// one query logged half-way through it.
export function report(overrides = {}) {
  return {
    key: 'r1',
    exec_ts: 1000,
    http_method: 'GET',
    http_request_uri: '/orders',
    http_host: 'shop.test',
    wall_time_ms: 1000,
    peak_memory_usage: 2048,
    ...overrides,
  }
}

export function query(overrides = {}) {
  return {
    sql: 'select 1',
    bindings: [],
    time_ms: 1,
    connection: 'pgsql',
    ts: 1000.5,
    seq: 1,
    uri: '/orders',
    method: 'GET',
    host: 'shop.test',
    ...overrides,
  }
}
