import { describe, expect, it } from 'vitest'
import { isLocalDevDomain, localSuffixList, validateLocalDomain } from '../src/localDomain.js'

const HOSTNAME_ONLY = 'Use a hostname only (no http:// or port).'
const LETTERS = 'Use lowercase letters, numbers and hyphens (e.g. api.myapp.local).'
const publicSuffix = (suffix) =>
  `Use a local dev domain such as .local or .test — not a public suffix like ${suffix}.`

describe('local domains', () => {
  it.each([
    ['  MyApp.Test. ', null, 'myapp.test'],
    ['localhost', null, 'localhost'],
    ['api.shop.internal', null, 'api.shop.internal'],
    ['', 'Enter a domain name.', ''],
    ['   ', 'Enter a domain name.', ''],
    [`${'a'.repeat(249)}.test`, 'Domain is too long.', `${'a'.repeat(249)}.test`],
    ['http://shop.test', HOSTNAME_ONLY, 'http://shop.test'],
    ['shop.test/admin', HOSTNAME_ONLY, 'shop.test/admin'],
    ['shop.test:8080', HOSTNAME_ONLY, 'shop.test:8080'],
    ['my_app.test', LETTERS, 'my_app.test'],
    ['shop..test', LETTERS, 'shop..test'],
    ['-shop.test', LETTERS, '-shop.test'],
    [`${'a'.repeat(64)}.test`, LETTERS, `${'a'.repeat(64)}.test`],
    ['myapp.com', publicSuffix('.com'), 'myapp.com'],
    ['myapp', publicSuffix('(none)'), 'myapp'],
    ['local', publicSuffix('(none)'), 'local'],
  ])('%j: error %j, normalized %j', (text, error, normalized) => {
    expect(validateLocalDomain(text)).toEqual({ valid: error === null, normalized, error })
  })

  it('accepts a domain of 253 characters', () => {
    expect(validateLocalDomain(`${'a'.repeat(63)}.${'b'.repeat(63)}.${'c'.repeat(63)}.${'d'.repeat(56)}.test`).valid).toBe(true)
  })

  it.each([
    ['shop.local', true],
    ['Shop.LOCALHOST.', true],
    ['shop.example', true],
    ['shop.dev', false],
    ['localhost.com', false],
  ])('%s is a local development domain: %s', (domain, expected) => {
    expect(isLocalDevDomain(domain)).toBe(expected)
  })

  it('lists the suffixes without their dots', () => {
    expect(localSuffixList).toBe('local, test, localhost, invalid, example, internal')
  })
})
