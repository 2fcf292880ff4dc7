import { delay } from './delay.js'

// The one-button set-up of the container runtime: install Homebrew, then Colima
// with the Docker CLI, then start Colima and wait for the engine.

const INSTALL_POLL_MS = 400
const INSTALL_POLL_LIMIT = 3600

// Progress records the card makes itself, between the installers' own answers.
const cardRecords = new WeakSet()

function cardRecord({ active, success = false, percent, message, step, stepStatus = 'running' }) {
  const record = {
    success,
    started_install: false,
    opened_app: false,
    active,
    finished: !active,
    phase: '',
    progress_percent: percent,
    download_bytes: 0,
    download_total_bytes: 0,
    message,
    steps: [{ name: step, status: stepStatus, message: null }],
    log_path: '',
    log_tail: [],
  }
  cardRecords.add(record)
  return record
}

export function isCardRecord(record) {
  return cardRecords.has(record)
}

export const preparingRecord = () =>
  cardRecord({ active: true, percent: 8, message: 'Preparing…', step: 'Preparing' })

export const checkingRecord = () =>
  cardRecord({ active: true, percent: 30, message: 'Checking Docker…', step: 'Checking Docker' })

const startingColimaRecord = () =>
  cardRecord({ active: true, percent: 96, message: 'Starting Colima…', step: 'Start Colima' })

function colimaResultRecord(dockerAnswered) {
  return cardRecord({
    active: false,
    success: dockerAnswered,
    percent: dockerAnswered ? 100 : 96,
    message: dockerAnswered ? 'Harvoke is ready!' : 'Colima is still starting…',
    step: 'Start Colima',
    stepStatus: dockerAnswered ? 'done' : 'running',
  })
}

async function currentSetupStatus(store) {
  if (store.setupStatus && store.docker) return store.setupStatus
  return (await store.refreshSystem()).setup
}

// Starts an installer, then follows its progress until it reports finished.
export async function runInstallStep(store, start, report) {
  await start()
  for (let poll = 0; poll < INSTALL_POLL_LIMIT; poll++) {
    const progress = await store.installDockerPoll()
    report(progress)
    if (progress.finished) return progress
    await delay(INSTALL_POLL_MS)
  }
  return store.installDockerPoll()
}

// Answers whether Docker answers at the end; `report` receives every progress record.
export async function runSetupFlow(store, report) {
  let setup = await currentSetupStatus(store)
  if (!store.docker) await store.refreshSystem()
  if (!setup?.supported) return false
  if (setup.ready) return true

  if (!setup.brew_installed) {
    const brew = await runInstallStep(store, store.installBrewStart, report)
    if (!brew.success) return false
    setup = (await store.refreshSystem()).setup
    if (!setup.brew_installed) return false
  }

  if (!setup.docker_installed) {
    const docker = await runInstallStep(store, store.installDockerStart, report)
    if (!docker.success) return false
    await store.refreshSystem()
  }

  if (store.docker?.available) return true

  report(startingColimaRecord())
  await store.startColima()
  const dockerAnswered = await store.waitForDocker()
  await store.refreshSystem()
  report(colimaResultRecord(dockerAnswered))
  return dockerAnswered
}
