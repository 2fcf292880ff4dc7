import { ref } from 'vue'
import { defineStore } from 'pinia'
import { api } from '../api.js'
import { setCommandFailureListener } from '../bridge.js'
import { delay } from '../delay.js'
import { engineUnreachable } from '../engineFailure.js'

export const STATUS_CACHE_MS = 10000
const BUILD_LOG_POLL_MS = 400
const BUILD_LOG_TAIL = 300
const BUILD_LOG_FINAL_TAIL = 500
const DOCKER_WAIT_ATTEMPTS = 60
const DOCKER_WAIT_INTERVAL_MS = 2000
// The runtime checks themselves: their failures start no further check.
const SYSTEM_COMMANDS = new Set(['refresh_system_status', 'check_docker', 'get_setup_status'])

function withoutStepsAndMessage(status) {
  return { ...status, steps: [], message: null }
}

export const useProjectsStore = defineStore('projects', () => {
  const projects = ref([])
  const docker = ref(null)
  const setupStatus = ref(null)
  const loading = ref(false)
  const error = ref(null)
  const activeStatus = ref(null)
  const environmentLog = ref([])
  const environmentStarting = ref(false)
  const bootstrapped = ref(false)

  let lastSystemRefreshAt = 0
  let systemRefreshInFlight = null
  // The last system refresh started: an older answer arriving after it is stale.
  let newestSystemRefresh = null
  // Per project, the answer of its last start or restart, so a failed build's
  // steps survive a status refresh.
  const lastStartResults = new Map()

  // The live status cannot tell a failed build from a working one (a build that
  // fails after the app container came up reads "running"), so a project whose
  // last start failed stays listed in error until it is started, restarted or
  // stopped again.
  // A project whose start runs again is listed as starting, whatever the last one left.
  function withFailedStart(project) {
    if (project.status === 'starting') return project
    return lastStartResults.get(project.id)?.status === 'error' ? { ...project, status: 'error' } : project
  }

  function refreshSystem({ force = false } = {}) {
    const cacheFresh =
      setupStatus.value && docker.value && Date.now() - lastSystemRefreshAt < STATUS_CACHE_MS
    if (!force && cacheFresh) {
      return Promise.resolve({ setup: setupStatus.value, docker: docker.value })
    }
    if (!force && systemRefreshInFlight) return systemRefreshInFlight

    const call = api.refreshSystemStatus().then((answer) => {
      // A newer request was started meanwhile: its answer stands, for this caller too.
      if (call !== newestSystemRefresh) return newestSystemRefresh
      setupStatus.value = answer.setup
      docker.value = answer.docker
      lastSystemRefreshAt = Date.now()
      return answer
    })
    systemRefreshInFlight = call
    newestSystemRefresh = call
    const settle = () => {
      // A forced call may have replaced this one as the shared call meanwhile.
      if (systemRefreshInFlight === call) systemRefreshInFlight = null
    }
    call.then(settle, settle)
    return call
  }

  // A call that failed because the engine cannot be reached asks for the runtime's state at
  // once, so the pages show the runtime card (and the badge its state) instead of stale
  // statuses. Once the card shows, failing polls ask no more: its Check again does.
  let engineRecheck = null
  function recheckAfterFailure(command, failure) {
    if (SYSTEM_COMMANDS.has(command) || !engineUnreachable(failure)) return
    if (engineRecheck || docker.value?.available === false) return
    engineRecheck = refreshSystem({ force: true })
      .catch(() => {})
      .finally(() => {
        engineRecheck = null
      })
  }
  setCommandFailureListener(recheckAfterFailure)

  async function bootstrap() {
    if (bootstrapped.value) return
    bootstrapped.value = true
    await Promise.all([refreshSystem(), loadProjects()])
  }

  async function refreshSetup() {
    setupStatus.value = await api.getSetupStatus()
    return setupStatus.value
  }

  async function refreshDocker() {
    docker.value = await api.checkDocker()
  }

  const installBrewStart = () => api.installBrew()
  const installDockerStart = () => api.installDocker()
  const installDockerPoll = () => api.dockerInstallStatus()

  async function installDocker() {
    await installDockerStart()
    return installDockerPoll()
  }

  const startColima = () => api.startColima()

  async function waitForDocker(attempts = DOCKER_WAIT_ATTEMPTS, interval = DOCKER_WAIT_INTERVAL_MS) {
    for (let attempt = 0; attempt < attempts; attempt++) {
      const { docker: status } = await refreshSystem({ force: true })
      if (status?.available) return true
      await delay(interval)
    }
    return false
  }

  async function loadProjects() {
    loading.value = true
    error.value = null
    try {
      projects.value = (await api.listProjects()).map(withFailedStart)
    } catch (failure) {
      error.value = String(failure)
    } finally {
      loading.value = false
    }
  }

  async function removeProject(id) {
    await api.deleteProject(id)
    projects.value = projects.value.filter((project) => project.id !== id)
  }

  async function readBuildLog(tail) {
    try {
      environmentLog.value = await api.getEnvironmentLog(tail)
    } catch {
      // The previous lines stay on screen.
    }
  }

  async function pollBuildLog(isDone) {
    while (!isDone()) {
      await readBuildLog(BUILD_LOG_TAIL)
      await delay(BUILD_LOG_POLL_MS)
    }
    await readBuildLog(BUILD_LOG_FINAL_TAIL)
  }

  // Runs a start or restart while the build log is polled; the log stays on
  // screen afterwards only when the build failed.
  async function runWithBuildLog(call) {
    environmentStarting.value = true
    environmentLog.value = []
    let done = false
    const poller = pollBuildLog(() => done)
    try {
      let status
      try {
        status = await call()
      } finally {
        done = true
        await poller
      }
      if (status?.status !== 'error') environmentLog.value = []
      return status
    } finally {
      environmentStarting.value = false
    }
  }

  function startWith(environmentCall) {
    return (id, allowHostsEdit = false) =>
      runWithBuildLog(async () => {
        const status = await environmentCall(id, allowHostsEdit)
        activeStatus.value = status
        lastStartResults.set(id, status)
        loadProjects()
        // A failed build may mean the engine went away: ask again, so the pages show the setup
        // card and disable Build instead of offering a build that cannot run.
        if (status?.status === 'error') refreshSystem({ force: true }).catch(() => {})
        return status
      })
  }

  const startProject = startWith(api.startEnvironment)
  const restartProject = startWith(api.restartEnvironment)

  async function stopProject(id) {
    const status = await api.stopEnvironment(id)
    activeStatus.value = status
    lastStartResults.delete(id)
    loadProjects()
    return status
  }

  async function refreshStatus(id) {
    const remembered = lastStartResults.get(id)
    activeStatus.value = await api.getEnvironmentStatus(id)
    await loadProjects()

    const stored = projects.value.find((project) => project.id === id)
    if (stored?.status === 'running' || stored?.status === 'stopped') {
      if (!environmentStarting.value) environmentLog.value = []
      activeStatus.value = withoutStepsAndMessage(activeStatus.value)
      return
    }
    if (stored?.status === 'error' && remembered?.project_id === id && remembered.steps?.length) {
      activeStatus.value = {
        ...activeStatus.value,
        status: 'error',
        steps: remembered.steps,
        message: remembered.message ?? activeStatus.value.message,
      }
    }
  }

  function dismissEnvironmentUi(id) {
    if (environmentStarting.value) return
    environmentLog.value = []
    lastStartResults.delete(id)
    if (activeStatus.value) activeStatus.value = withoutStepsAndMessage(activeStatus.value)
  }

  function clearEnvironmentLog() {
    environmentLog.value = []
  }

  function clearEnvironmentResult(id) {
    lastStartResults.delete(id)
  }

  async function exposeProject(id) {
    const result = await api.exposeEnvironment(id, {})
    await loadProjects()
    return result
  }

  async function stopExpose(id) {
    await api.stopExpose(id)
    await loadProjects()
  }

  return {
    projects,
    docker,
    setupStatus,
    loading,
    error,
    activeStatus,
    environmentLog,
    environmentStarting,
    bootstrapped,
    refreshSystem,
    bootstrap,
    refreshSetup,
    refreshDocker,
    installBrewStart,
    installDockerStart,
    installDockerPoll,
    installDocker,
    startColima,
    waitForDocker,
    loadProjects,
    removeProject,
    startProject,
    restartProject,
    stopProject,
    refreshStatus,
    dismissEnvironmentUi,
    clearEnvironmentLog,
    clearEnvironmentResult,
    exposeProject,
    stopExpose,
  }
})
