import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { isLocalDevDomain } from '../localDomain.js'

function defaultConfig() {
  return {
    mode: 'auto',
    stack: 'laravel',
    php_version: '8.4',
    node_version: '22',
    package_manager: 'npm',
    dev_command: 'npm run dev',
    database: 'postgresql',
    cache: 'redis',
    queue: 'redis',
    web_server: 'auto',
    domain: 'project.local',
    use_hosts: true,
  }
}

export const useWizardStore = defineStore('wizard', () => {
  const step = ref(1)
  const scan = ref(null)
  const scanning = ref(false)
  const openingProject = ref(false)
  const error = ref(null)
  const config = ref(defaultConfig())
  // Every folder choice, and every reset or return to the folder picker, opens a new scan
  // ticket: a scan answers only while its ticket is the current one, so the late answer of an
  // earlier visit or choice is dropped.
  let currentScan = 0

  const isLaravel = computed(() => scan.value?.stack === 'laravel')
  const isJavascript = computed(() => scan.value?.stack === 'javascript')
  // A folder without composer.json or package.json is no project, whatever stack it falls back to.
  const isSupported = computed(() => isJavascript.value || (isLaravel.value && Boolean(scan.value?.has_composer)))
  // A JavaScript folder without a live dev script: the user picks one of its own scripts, as no
  // script is taken for granted.
  const needsScriptChoice = computed(() => isJavascript.value && !scan.value.dev_command)

  // Takes the detected values; the mode and the web server stay as chosen.
  function applyScanToConfig(detected) {
    Object.assign(config.value, {
      stack: detected.stack,
      php_version: detected.php_version ?? '8.4',
      node_version: detected.node_version ?? '22',
      package_manager: detected.package_manager ?? 'npm',
      dev_command: detected.dev_command ?? (detected.stack === 'javascript' ? '' : 'npm run dev'),
      database: detected.database,
      cache: detected.cache,
      queue: detected.queue,
      domain: detected.suggested_domain,
      use_hosts: isLocalDevDomain(detected.suggested_domain),
    })
  }

  function setMode(mode) {
    config.value.mode = mode
    if (mode === 'auto' && scan.value) applyScanToConfig(scan.value)
  }

  // Answers the ticket the scan's answer must show.
  function beginScan() {
    currentScan += 1
    scanning.value = true
    error.value = null
    scan.value = null
    step.value = 2
    return currentScan
  }

  const isCurrent = (ticket) => ticket === currentScan

  function setScanResult(result, ticket) {
    if (!isCurrent(ticket)) return
    scan.value = result
    if (config.value.mode === 'auto') applyScanToConfig(result)
  }

  function failScan(text, ticket) {
    if (!isCurrent(ticket)) return
    error.value = text
    step.value = 1
  }

  function finishScan(ticket) {
    if (isCurrent(ticket)) scanning.value = false
  }

  function beginOpeningProject() {
    openingProject.value = true
  }

  function finishOpeningProject() {
    openingProject.value = false
  }

  function backToFolderPicker() {
    currentScan += 1
    step.value = 1
    scan.value = null
    scanning.value = false
    error.value = null
  }

  function reset() {
    currentScan += 1
    step.value = 1
    scan.value = null
    scanning.value = false
    openingProject.value = false
    error.value = null
    config.value = defaultConfig()
  }

  return {
    step,
    scan,
    scanning,
    openingProject,
    error,
    config,
    isLaravel,
    isJavascript,
    isSupported,
    needsScriptChoice,
    setMode,
    beginScan,
    setScanResult,
    failScan,
    finishScan,
    beginOpeningProject,
    finishOpeningProject,
    backToFolderPicker,
    reset,
  }
})
