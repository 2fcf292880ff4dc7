import { invokeCommand } from './bridge.js'

// A wrapper method takes the values of its command's argument keys in order
// and sends each under its key unchanged.
function command(name, ...keys) {
  return (...values) =>
    invokeCommand(name, Object.fromEntries(keys.map((key, i) => [key, values[i]])))
}

export const api = {
  // Container runtime and logs
  refreshSystemStatus: command('refresh_system_status'),
  getSetupStatus: command('get_setup_status'),
  checkDocker: command('check_docker'),
  installBrew: command('install_brew'),
  installDocker: command('install_docker'),
  dockerInstallStatus: command('docker_install_status'),
  getInstallLog: command('get_install_log', 'tail'),
  getEnvironmentLog: command('get_environment_log', 'tail'),
  startColima: command('start_colima'),
  getColimaBoost: command('get_colima_boost'),
  setColimaBoost: command('set_colima_boost', 'mode'),

  // Projects
  scanProject: command('scan_project_dir', 'path'),
  listProjects: command('list_projects'),
  getProject: command('get_project', 'id'),
  projectHasFrontend: command('project_has_frontend', 'id'),
  createProject: command('create_project', 'scan', 'config'),
  deleteProject: command('delete_project', 'id'),
  updateProjectDevCommand: command('update_project_dev_command', 'id', 'devCommand'),
  listProjectScripts: command('list_project_scripts', 'id'),

  // Environments
  startEnvironment: command('start_environment', 'id', 'allowHostsEdit'),
  stopEnvironment: command('stop_environment', 'id'),
  restartEnvironment: command('restart_environment', 'id', 'allowHostsEdit'),
  getEnvironmentStatus: command('get_environment_status', 'id'),
  getLogs: command('get_logs', 'id', 'tail'),
  runProjectCommand: command('run_project_command', 'id', 'command', 'target', 'dbExpanded'),

  // Hosts entries
  checkHosts: command('check_hosts', 'domain'),
  configureHosts: command('configure_hosts', 'domain'),
  removeHosts: command('remove_hosts', 'domain'),
  getHostsPreference: command('get_hosts_preference'),
  setHostsPreference: command('set_hosts_preference', 'value'),

  // Queues
  getQueueStatus: command('get_queue_status', 'id'),
  listQueueJobs: command('list_queue_jobs', 'id', 'limit'),
  listFailedJobs: command('list_failed_jobs', 'id', 'limit'),
  startQueueWorker: command('start_queue_worker', 'id'),
  stopQueueWorker: command('stop_queue_worker', 'id'),
  restartQueueWorker: command('restart_queue_worker', 'id'),
  signalQueueRestart: command('signal_queue_restart', 'id'),
  retryFailedJob: command('retry_failed_job', 'id', 'uuid'),
  forgetFailedJob: command('forget_failed_job', 'id', 'uuid'),
  flushFailedJobs: command('flush_failed_jobs', 'id'),
  clearQueueJobs: command('clear_queue_jobs', 'id'),
  addQueueWorker: command('add_queue_worker', 'id'),
  removeQueueWorker: command('remove_queue_worker', 'id', 'index'),
  updateQueueWorker: command('update_queue_worker', 'id', 'index', 'queues'),

  // Profiling
  getProfilingStatus: command('get_profiling_status', 'id'),
  enableProfiling: command('enable_profiling', 'id'),
  disableProfiling: command('disable_profiling', 'id'),
  listProfilingReports: command('list_profiling_reports', 'id'),
  listProfilingQueries: command('list_profiling_queries', 'id'),

  // Editors, shells and the AI connection
  listInstalledIdes: command('list_installed_ides'),
  openProjectInIde: command('open_project_in_ide', 'projectPath', 'ideId'),
  connectAi: command('connect_ai', 'id'),
  openProjectInCursorWithAi: command('open_project_in_cursor_with_ai', 'id'),
  checkAiConnected: command('check_ai_connected', 'id'),
  maintainAi: command('maintain_ai'),
  getAuditLog: (projectId, limit = 50) => invokeCommand('get_audit_log', { projectId, limit }),
  // No target: the back end's default container applies.
  openContainerShell: command('open_container_shell', 'id', 'containerName'),

  // Tunnels
  getExposeStatus: command('get_expose_status', 'id'),
  installCloudflared: command('install_cloudflared'),
  exposeEnvironment: command('expose_environment', 'id', 'options'),
  stopExpose: command('stop_expose', 'id'),
}
