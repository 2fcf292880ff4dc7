import { describe, expect, it } from 'vitest'
import { api } from '../src/api.js'
import { installBridge } from './fakeBridge.js'

// Every command of the back end, with its argument keys in parameter order.
const COMMANDS = [
  ['refreshSystemStatus', 'refresh_system_status', []],
  ['getSetupStatus', 'get_setup_status', []],
  ['checkDocker', 'check_docker', []],
  ['installBrew', 'install_brew', []],
  ['installDocker', 'install_docker', []],
  ['dockerInstallStatus', 'docker_install_status', []],
  ['getInstallLog', 'get_install_log', ['tail']],
  ['getEnvironmentLog', 'get_environment_log', ['tail']],
  ['startColima', 'start_colima', []],
  ['getColimaBoost', 'get_colima_boost', []],
  ['setColimaBoost', 'set_colima_boost', ['mode']],
  ['scanProject', 'scan_project_dir', ['path']],
  ['listProjects', 'list_projects', []],
  ['getProject', 'get_project', ['id']],
  ['projectHasFrontend', 'project_has_frontend', ['id']],
  ['createProject', 'create_project', ['scan', 'config']],
  ['deleteProject', 'delete_project', ['id']],
  ['listProjectScripts', 'list_project_scripts', ['id']],
  ['updateProjectDevCommand', 'update_project_dev_command', ['id', 'devCommand']],
  ['startEnvironment', 'start_environment', ['id', 'allowHostsEdit']],
  ['stopEnvironment', 'stop_environment', ['id']],
  ['restartEnvironment', 'restart_environment', ['id', 'allowHostsEdit']],
  ['getEnvironmentStatus', 'get_environment_status', ['id']],
  ['getLogs', 'get_logs', ['id', 'tail']],
  ['runProjectCommand', 'run_project_command', ['id', 'command', 'target', 'dbExpanded']],
  ['checkHosts', 'check_hosts', ['domain']],
  ['configureHosts', 'configure_hosts', ['domain']],
  ['removeHosts', 'remove_hosts', ['domain']],
  ['getHostsPreference', 'get_hosts_preference', []],
  ['setHostsPreference', 'set_hosts_preference', ['value']],
  ['getQueueStatus', 'get_queue_status', ['id']],
  ['listQueueJobs', 'list_queue_jobs', ['id', 'limit']],
  ['listFailedJobs', 'list_failed_jobs', ['id', 'limit']],
  ['signalQueueRestart', 'signal_queue_restart', ['id']],
  ['retryFailedJob', 'retry_failed_job', ['id', 'uuid']],
  ['forgetFailedJob', 'forget_failed_job', ['id', 'uuid']],
  ['flushFailedJobs', 'flush_failed_jobs', ['id']],
  ['clearQueueJobs', 'clear_queue_jobs', ['id']],
  ['startQueueWorker', 'start_queue_worker', ['id']],
  ['stopQueueWorker', 'stop_queue_worker', ['id']],
  ['restartQueueWorker', 'restart_queue_worker', ['id']],
  ['addQueueWorker', 'add_queue_worker', ['id']],
  ['removeQueueWorker', 'remove_queue_worker', ['id', 'index']],
  ['updateQueueWorker', 'update_queue_worker', ['id', 'index', 'queues']],
  ['getProfilingStatus', 'get_profiling_status', ['id']],
  ['enableProfiling', 'enable_profiling', ['id']],
  ['disableProfiling', 'disable_profiling', ['id']],
  ['listProfilingReports', 'list_profiling_reports', ['id']],
  ['listProfilingQueries', 'list_profiling_queries', ['id']],
  ['getExposeStatus', 'get_expose_status', ['id']],
  ['installCloudflared', 'install_cloudflared', []],
  ['exposeEnvironment', 'expose_environment', ['id', 'options']],
  ['stopExpose', 'stop_expose', ['id']],
  ['openContainerShell', 'open_container_shell', ['id', 'containerName']],
  ['listInstalledIdes', 'list_installed_ides', []],
  ['openProjectInIde', 'open_project_in_ide', ['projectPath', 'ideId']],
  ['connectAi', 'connect_ai', ['id']],
  ['openProjectInCursorWithAi', 'open_project_in_cursor_with_ai', ['id']],
  ['checkAiConnected', 'check_ai_connected', ['id']],
  ['maintainAi', 'maintain_ai', []],
  ['getAuditLog', 'get_audit_log', ['projectId', 'limit']],
]

function answerEverything() {
  return installBridge(Object.fromEntries(COMMANDS.map(([, command]) => [command, () => null])))
}

describe('api', () => {
  it('has one method for each of the 61 commands and nothing else', () => {
    expect(COMMANDS).toHaveLength(61)
    expect(new Set(COMMANDS.map(([, command]) => command)).size).toBe(61)
    expect(Object.keys(api).sort()).toEqual(COMMANDS.map(([method]) => method).sort())
  })

  it.each(COMMANDS)('%s calls %s with its keys in parameter order', async (method, command, keys) => {
    const invoke = answerEverything()
    const values = keys.map((key, i) => ({ [key]: i }))

    await api[method](...values)

    expect(invoke).toHaveBeenCalledTimes(1)
    const [sentCommand, sentArgs] = invoke.mock.calls[0]
    expect(sentCommand).toBe(command)
    expect(sentArgs).toStrictEqual(Object.fromEntries(keys.map((key, i) => [key, values[i]])))
  })

  it('leaves out keys whose value is not given, so the back end default applies', async () => {
    const invoke = answerEverything()

    await api.getLogs('p1')
    await api.runProjectCommand('p1', 'php -v')
    await api.retryFailedJob('p1')

    expect(invoke.mock.calls.map(([, args]) => args)).toStrictEqual([
      { id: 'p1' },
      { id: 'p1', command: 'php -v' },
      { id: 'p1' },
    ])
  })

  it('asks for 50 audit entries when no limit is given, and passes 0 on as 0', async () => {
    const invoke = answerEverything()

    await api.getAuditLog('p1')
    await api.getAuditLog('p1', 0)

    expect(invoke.mock.calls.map(([, args]) => args)).toStrictEqual([
      { projectId: 'p1', limit: 50 },
      { projectId: 'p1', limit: 0 },
    ])
  })
})
