import { describe, expect, it } from 'vitest'
import {
  assignQueriesToReports,
  decodeQueryValue,
  matchScore,
  normalizeRequestUri,
  profilingSignature,
  queriesForReport,
  queryMatchesReport,
  sameRequestUri,
  sortQueriesNewestFirst,
} from '../src/profiling/matching.js'
import { query, report } from './profilingFixtures.js'

describe('decodeQueryValue', () => {
  it.each([
    ['a+b', 'a b'],
    ['caf%C3%A9', 'café'],
    ['100%+sure', '100%+sure'],
    ['', ''],
  ])('%j decodes to %j', (input, expected) => {
    expect(decodeQueryValue(input)).toBe(expected)
  })
})

describe('normalizeRequestUri and sameRequestUri', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['—', ''],
    ['orders', '/orders'],
    ['https://shop.test:8443/a?b=2&a=1#top', '/a?a=1&b=2'],
    ['/a/./b/../c', '/a/c'],
    ['/search?q=a+b', '/search?q=a+b'],
    ['/search?q=a%20b', '/search?q=a+b'],
    ['/file+name', '/file name'],
    ['/list?', '/list'],
    ['httpbin?z=1&y=2', 'httpbin?y=2&z=1'],
  ])('%j normalizes to %j', (input, expected) => {
    expect(normalizeRequestUri(input)).toBe(expected)
  })

  it.each([
    ['http://shop.test/a?b=2&a=1', '/a?a=1&b=2', true],
    ['/search?q=a+b', '/search?q=a%20b', true],
    ['/orders', '/orders?page=2', false],
    ['—', '—', false],
    ['', '', false],
  ])('%j and %j are the same request: %s', (a, b, expected) => {
    expect(sameRequestUri(a, b)).toBe(expected)
  })
})

describe('queryMatchesReport', () => {
  it.each([
    ['same address inside the window', {}, {}, true],
    ['query string on the query only', { uri: '/orders?page=2' }, {}, true],
    ['query string on the report only', {}, { http_request_uri: '/orders?page=2' }, false],
    ['other path', { uri: '/invoices' }, {}, false],
    ['address not recorded', { uri: '—' }, {}, false],
    ['before the request', { ts: 999.9 }, {}, false],
    ['within the quarter second of slack', { ts: 1001.25 }, {}, true],
    ['after the slack', { ts: 1001.26 }, {}, false],
    ['no timestamp', { ts: null }, {}, false],
    ['other method', { method: 'POST' }, {}, false],
    ['method not recorded', { method: '—' }, { http_method: 'POST' }, true],
    ['other host', { host: 'admin.test' }, {}, false],
    ['host not recorded on the report', { host: 'admin.test' }, { http_host: '—' }, true],
  ])('%s: %s', (_, queryChanges, reportChanges, expected) => {
    expect(queryMatchesReport(query(queryChanges), report(reportChanges))).toBe(expected)
  })
})

describe('assignment of queries to requests', () => {
  it('gives a query to the request whose middle is nearest, with 500 points for the same address', () => {
    const early = report({ key: 'early', exec_ts: 1000, wall_time_ms: 2000, http_request_uri: '/orders?page=1' })
    const late = report({ key: 'late', exec_ts: 1001, wall_time_ms: 2000, http_request_uri: '/orders' })
    const nearEarly = query({ ts: 1001.1, seq: 1, uri: '/orders?page=1' })
    const nearLateOnly = query({ ts: 1002.2, seq: 2, uri: '/orders?page=9' })

    expect(matchScore(nearEarly, early)).toBeCloseTo(1000 - 10 + 500)
    expect(matchScore(nearEarly, late)).toBeCloseTo(1000 - 90)

    const assignment = assignQueriesToReports([nearEarly, nearLateOnly], [late, early])
    expect(assignment.get('early')).toEqual([nearEarly])
    expect(assignment.get('late')).toEqual([nearLateOnly])
  })

  it('equal scores go to the first report in the list; unmatched queries to none', () => {
    const first = report({ key: 'first' })
    const second = report({ key: 'second' })
    const orphan = query({ ts: null, seq: 7 })
    const assignment = assignQueriesToReports([query(), orphan], [first, second])

    expect(assignment.get('first')).toEqual([query()])
    expect(assignment.get('second')).toEqual([])
  })

  it('sorts newest first by time, then sequence, then SQL', () => {
    const queries = [
      query({ ts: null, seq: 9, sql: 'a' }),
      query({ ts: 5, seq: 1, sql: 'a' }),
      query({ ts: 5, seq: 2, sql: 'a' }),
      query({ ts: 5, seq: 2, sql: 'b' }),
    ]
    expect(sortQueriesNewestFirst(queries).map(({ ts, seq, sql }) => `${ts}/${seq}/${sql}`)).toEqual([
      '5/2/b',
      '5/2/a',
      '5/1/a',
      'null/9/a',
    ])
  })

  it('lists a request\'s queries from the assignment, or by matching when there are no reports', () => {
    const only = report()
    const older = query({ ts: 1000.2, seq: 1 })
    const newer = query({ ts: 1000.4, seq: 2 })
    const elsewhere = query({ uri: '/elsewhere', seq: 3 })

    expect(queriesForReport(null, [older, newer], [only])).toEqual([newer, older])
    expect(queriesForReport(only, [older, elsewhere, newer], [only])).toEqual([newer, older])
    expect(queriesForReport(only, [older, elsewhere, newer], [])).toEqual([newer, older])
  })
})

describe('profilingSignature', () => {
  it.each([
    [[], [], '0::0:'],
    [[report({ key: 'k' }), report()], [query({ seq: 4, ts: 12.5 })], '2:k:1:4:12.5'],
  ])('of %j reports and %j queries is %j', (reports, queries, expected) => {
    expect(profilingSignature(reports, queries)).toBe(expected)
  })
})
