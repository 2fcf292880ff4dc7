const AMBER = 'bg-amber-50 text-amber-800 ring-amber-200'
const RUNNING = 'bg-[#e6efe8] text-[#3d6b4f] ring-[#b8cfc0]'
const ERROR = 'bg-[#f5e6e6] text-[#9b3d3d] ring-[#ddb8b8]'
const STOPPED = 'bg-[#f5e6e6] text-[#9b4545] ring-[#ddb8b8]'
const UNKNOWN = 'bg-zinc-50 text-zinc-600 ring-zinc-200'

// Background, text and ring colours of a project status pill.
export function statusClasses(status, health = 'healthy') {
  if (status === 'running' && health === 'degraded') return AMBER
  if (status === 'running') return RUNNING
  if (status === 'starting') return AMBER
  if (status === 'error') return ERROR
  if (status === 'unknown') return UNKNOWN
  return STOPPED
}
