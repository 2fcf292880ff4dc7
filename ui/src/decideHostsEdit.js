import { api } from './api.js'

// Whether a build may add the project's /etc/hosts entry, and when the entry could not be added
// at the prompt, the text that tells the user so and why. Configuring the entry raises the
// administrator prompt, so it is only asked for when it is missing.
export async function decideHostsEdit(project) {
  const decision = (allowHostsEdit, hostsNotAdded = null) => ({ allowHostsEdit, hostsNotAdded })
  if (!project.use_hosts) return decision(false)
  const hosts = await api.checkHosts(project.domain)
  if (hosts.configured) return decision(true)
  if (!hosts.supported) return decision(false)
  const answer = await api.configureHosts(project.domain)
  if (answer.success === true) return decision(true)
  return decision(
    false,
    `The hosts entry for ${project.domain} was not added, so the app uses its localhost address. Reason: ${answer.message}`,
  )
}
