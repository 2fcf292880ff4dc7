import { describe, expect, it } from 'vitest'
import { barWidth, formatBytes, formatSqlTime, formatWallTime, summarizeReports } from '../src/profiling/format.js'
import { bindingLiteral, inlineBindings, markNonPrintable, shortBinding } from '../src/profiling/sqlText.js'

describe('inlineBindings', () => {
  it.each([
    ['fills placeholders in order', 'select * from t where id = ? and name = ?  \n', ['5', "O'Brien"], "select * from t where id = 5 and name = 'O''Brien'"],
    ['keeps SQL without placeholders', 'select 1', ['x'], 'select 1'],
    [
      'lists bindings that do not fit',
      'insert into t values (?, ?, ?)',
      ['1', ''],
      'insert into t values (?, ?, ?)\n--\n-- bindings (2):\n-- 1. 1\n-- 2. (empty)',
    ],
    ['notes that no bindings were recorded', 'select ?', [], 'select ?\n--\n-- bindings: (none recorded)'],
  ])('%s', (_, sql, bindings, expected) => {
    expect(inlineBindings(sql, bindings)).toBe(expected)
  })
})

describe('bindingLiteral', () => {
  it.each([
    [' null ', 'NULL'],
    ['true', '1'],
    ['false', '0'],
    ['-12.5e+3', '-12.5e+3'],
    ['12abc', "'12abc'"],
    ['[1,"a\u0001"]', '\'[1,"a\u0001"]\''],
    ['{"k":1}', '\'{"k":1}\''],
    ['0xDEADbeef', "'0xDEADbeef'"],
    ['a\u0000\u0001b', "'a[2 non-printable bytes]b'"],
  ])('%j is written as %j', (binding, expected) => {
    expect(bindingLiteral(binding)).toBe(expected)
  })
})

describe('non-printable characters and short bindings', () => {
  it.each([
    ['tab\there\r\n', 'tab\there\r\n'],
    ['\u007f', '[1 non-printable byte]'],
    ['a\u0000\u0001b\u0002', 'a[2 non-printable bytes]b[1 non-printable byte]'],
  ])('markNonPrintable(%j) is %j', (text, expected) => {
    expect(markNonPrintable(text)).toBe(expected)
  })

  it('cuts a long binding to 157 characters and three full stops', () => {
    expect(shortBinding('x'.repeat(200))).toBe(`${'x'.repeat(157)}...`)
    expect(shortBinding('x'.repeat(160))).toBe('x'.repeat(160))
    expect(shortBinding('   ')).toBe('(empty)')
  })
})

describe('figures', () => {
  it.each([
    [formatWallTime, 0, '<1 ms'],
    [formatWallTime, 7, '7.0 ms'],
    [formatWallTime, 250.4, '250 ms'],
    [formatWallTime, 1234, '1.23 s'],
    [formatSqlTime, 0.4, '0.40 ms'],
    [formatSqlTime, 12.6, '13 ms'],
    [formatSqlTime, 2500, '2.50 s'],
    [formatSqlTime, null, '—'],
    [formatBytes, 1023, '1023 B'],
    [formatBytes, 1536, '1.5 KB'],
    [formatBytes, 3 * 1024 * 1024, '3.0 MB'],
  ])('%o(%j) is %j', (format, value, expected) => {
    expect(format(value)).toBe(expected)
  })

  it.each([
    [100, 100, '100%'],
    [2, 100, '8%'],
    [12.5, 100, '13%'],
    [0, 0, '0%'],
  ])('barWidth(%j, %j) is %j', (value, largest, expected) => {
    expect(barWidth(value, largest)).toBe(expected)
  })

  it('summarizes requests with a rounded average and the slowest', () => {
    expect(summarizeReports([])).toEqual({ count: 0, average: 0, slowest: 0 })
    expect(summarizeReports([{ wall_time_ms: 10 }, { wall_time_ms: 15 }])).toEqual({
      count: 2,
      average: 13,
      slowest: 15,
    })
  })
})
