// Whether a command failed because the container engine cannot be reached: docker's own words
// when its daemon (or Colima's) does not answer, or ours when the docker command cannot be run.
const UNREACHABLE = ['Cannot connect to the Docker daemon', 'Is the docker daemon running?', 'Failed to run docker ']

export function engineUnreachable(failure) {
  const text = String(failure)
  return UNREACHABLE.some((words) => text.includes(words))
}
