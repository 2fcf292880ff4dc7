import { onScopeDispose, ref, shallowRef, toValue, watch } from 'vue'
import { api } from '../api.js'
import { profilingSignature, sortQueriesNewestFirst } from './matching.js'

const POLL_MS = 5000

// Profiled requests and logged SQL of one project, fetched every 5 seconds
// while `enabled` holds. The held lists are replaced only when the data's
// signature changes, so nothing derived from them is recomputed needlessly.
export function useProfilingData(projectId, enabled) {
  const reports = shallowRef([])
  const queries = shallowRef([])
  const loading = ref(false)
  const refreshing = ref(false)

  let timer = null
  let inFlight = false
  let loadedOnce = false
  // Bumped by every stop, so an answer of a stopped run changes nothing.
  let run = 0

  async function load({ initial = false } = {}) {
    if (!toValue(enabled)) {
      reports.value = []
      queries.value = []
      loadedOnce = false
      return
    }
    if (inFlight) return
    const isInitial = initial || !loadedOnce
    const thisRun = run
    inFlight = true
    ;(isInitial ? loading : refreshing).value = true
    try {
      const id = toValue(projectId)
      const [{ reports: newReports }, { queries: newQueries }] = await Promise.all([
        api.listProfilingReports(id),
        api.listProfilingQueries(id),
      ])
      if (thisRun !== run) return
      if (profilingSignature(newReports, newQueries) !== profilingSignature(reports.value, queries.value)) {
        reports.value = newReports
        queries.value = sortQueriesNewestFirst(newQueries)
      }
      loadedOnce = true
    } catch {
      if (thisRun !== run) return
      // Polls fail silently: a first load shows nothing, later ones keep the last data.
      if (isInitial) {
        reports.value = []
        queries.value = []
      }
    } finally {
      if (thisRun === run) {
        inFlight = false
        loading.value = false
        refreshing.value = false
      }
    }
  }

  function stop() {
    clearInterval(timer)
    timer = null
    run += 1
    inFlight = false
    loading.value = false
    refreshing.value = false
    loadedOnce = false
  }

  function start() {
    stop()
    load({ initial: true })
    timer = setInterval(() => load(), POLL_MS)
  }

  watch(
    () => Boolean(toValue(enabled)),
    (on) => (on ? start() : stop()),
    { immediate: true },
  )
  onScopeDispose(stop)

  return { reports, queries, loading, refreshing, refresh: () => load() }
}
