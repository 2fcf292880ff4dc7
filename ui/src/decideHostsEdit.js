import { api } from './api.js'

// Whether a build may add the project's /etc/hosts entry. Configuring the entry
// raises the administrator prompt, so it is only asked for when it is missing.
export async function decideHostsEdit(project) {
  if (!project.use_hosts) return false
  const hosts = await api.checkHosts(project.domain)
  if (hosts.configured) return true
  if (!hosts.supported) return false
  const answer = await api.configureHosts(project.domain)
  return answer.success === true
}
