// Which local domains a project may use: only development-only suffixes, so a
// project can never shadow a public site through /etc/hosts.

export const LOCAL_DEV_SUFFIXES = ['.local', '.test', '.localhost', '.invalid', '.example', '.internal']

export const localSuffixList = LOCAL_DEV_SUFFIXES.map((suffix) => suffix.slice(1)).join(', ')

const MAX_DOMAIN_LENGTH = 253
const LABEL = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?'
const HOSTNAME = new RegExp(`^${LABEL}(?:\\.${LABEL})*$`)

export function normalizeDomain(text) {
  const lowered = text.trim().toLowerCase()
  return lowered.endsWith('.') ? lowered.slice(0, -1) : lowered
}

export function isLocalDevDomain(text) {
  const domain = normalizeDomain(text)
  return domain === 'localhost' || LOCAL_DEV_SUFFIXES.some((suffix) => domain.endsWith(suffix))
}

function domainError(domain) {
  if (domain === '') return 'Enter a domain name.'
  if (domain.length > MAX_DOMAIN_LENGTH) return 'Domain is too long.'
  if (domain.includes('/') || domain.includes(':')) return 'Use a hostname only (no http:// or port).'
  if (!HOSTNAME.test(domain)) return 'Use lowercase letters, numbers and hyphens (e.g. api.myapp.local).'
  if (!isLocalDevDomain(domain)) {
    const suffix = domain.includes('.') ? `.${domain.split('.').pop()}` : '(none)'
    return `Use a local dev domain such as .local or .test — not a public suffix like ${suffix}.`
  }
  return null
}

export function validateLocalDomain(text) {
  const normalized = normalizeDomain(text)
  const error = domainError(normalized)
  return { valid: error === null, normalized, error }
}
