import { api } from './api.js'

// Whether a start may write the project's /etc/hosts entry. Adding a missing
// entry raises the system's administrator prompt; declining it starts anyway.
export async function decideHostsEdit(project) {
  if (!project.use_hosts) return false
  const hosts = await api.checkHosts(project.domain)
  if (hosts.configured) return true
  if (!hosts.supported) return false
  const added = await api.configureHosts(project.domain)
  return added.success
}
