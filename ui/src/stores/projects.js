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
  // Per project, what its last start or restart leaves on its page: the failed build (its
  // answer and log) and the note that its hosts entry was not added. Kept until the project's
  // stored row changes after it: a later start or stop, here or through the MCP server, or the
  // restart of a Normal/Boost switch. `since` is the count of reads started when it was
  // remembered; `row` the status and updated_at of the first listing read after it.
  const lastStarts = ref({})

  // Reads that store the live state (list_projects, get_environment_status) run one at a time:
  // two at once would each store the same catch-up, and a remembered start could not tell that
  // from a later change of its row.
  let readsStarted = 0
  let lastRead = Promise.resolve()
  let queuedListRead = null

  function readInTurn(read) {
    const run = lastRead.then(() => read(++readsStarted))
    lastRead = run.catch(() => {})
    return run
  }

  // A listing asked for while another one waits for its turn shares that one.
  function listInTurn() {
    if (!queuedListRead) {
      queuedListRead = readInTurn(async (turn) => {
        queuedListRead = null
        return { turn, list: await api.listProjects() }
      })
    }
    return queuedListRead
  }

  function forgetStartsWhoseRowChanged(list, turn) {
    for (const [id, start] of Object.entries(lastStarts.value)) {
      if (turn <= start.since) continue
      const row = list.find((project) => project.id === id)
      const seen = row && { status: row.status, updated_at: row.updated_at }
      if (!start.row && seen) start.row = seen
      else if (!seen || seen.status !== start.row.status || seen.updated_at !== start.row.updated_at) {
        delete lastStarts.value[id]
      }
    }
  }

  // A running answer with a failed step: the hosts entry that could not be added.
  function warningOf(status) {
    return status?.status === 'running' && status.steps?.some((step) => step.status === 'error') ? status.message : null
  }

  function rememberStart(id, status, hostsNotAdded) {
    const failed = status?.status === 'error'
    const note = hostsNotAdded ?? warningOf(status)
    if (!failed && !note) {
      delete lastStarts.value[id]
      return
    }
    lastStarts.value[id] = {
      failed: failed ? status : null,
      log: failed ? environmentLog.value : [],
      hostsNotAdded: note,
      since: readsStarted,
      row: null,
    }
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
      const { turn, list } = await listInTurn()
      projects.value = list
      forgetStartsWhoseRowChanged(list, turn)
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
    return async (id, allowHostsEdit = false, hostsNotAdded = null) => {
      const status = await runWithBuildLog(() => environmentCall(id, allowHostsEdit))
      activeStatus.value = status
      if (status?.status === 'error') {
        // A failed build may mean the engine went away: ask again, so the pages show the setup
        // card and disable Build instead of offering a build that cannot run.
        refreshSystem({ force: true }).catch(() => {})
        // A build can fail after its containers came up: the controls follow what runs. This
        // check may store the live state, so the start is remembered after it.
        activeStatus.value = await readInTurn(() => api.getEnvironmentStatus(id)).catch(() => status)
      }
      rememberStart(id, status, hostsNotAdded)
      loadProjects()
      return status
    }
  }

  const startProject = startWith(api.startEnvironment)
  const restartProject = startWith(api.restartEnvironment)

  async function stopProject(id) {
    const status = await api.stopEnvironment(id)
    activeStatus.value = status
    delete lastStarts.value[id]
    loadProjects()
    return status
  }

  async function refreshStatus(id) {
    activeStatus.value = await readInTurn(() => api.getEnvironmentStatus(id))
    await loadProjects()

    const stored = projects.value.find((project) => project.id === id)
    if (stored?.status === 'running' || stored?.status === 'stopped') {
      if (!environmentStarting.value) environmentLog.value = []
      activeStatus.value = withoutStepsAndMessage(activeStatus.value)
    }
  }

  function dismissEnvironmentUi(id) {
    if (environmentStarting.value) return
    environmentLog.value = []
    delete lastStarts.value[id]
    if (activeStatus.value) activeStatus.value = withoutStepsAndMessage(activeStatus.value)
  }

  function clearEnvironmentLog() {
    environmentLog.value = []
  }

  function clearEnvironmentResult(id) {
    delete lastStarts.value[id]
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
    lastStarts,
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
