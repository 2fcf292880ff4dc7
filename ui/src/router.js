import { createRouter, createWebHistory } from 'vue-router'
import DashboardView from './views/DashboardView.vue'
import WizardView from './views/WizardView.vue'
import ProjectView from './views/ProjectView.vue'
import ProfilingReportView from './views/ProfilingReportView.vue'

export const routes = [
  { path: '/', name: 'dashboard', component: DashboardView },
  { path: '/wizard', name: 'wizard', component: WizardView },
  { path: '/project/:id', name: 'project', component: ProjectView, props: true },
  {
    path: '/project/:id/profiling',
    name: 'profiling-report',
    component: ProfilingReportView,
    props: true,
  },
]

export function createAppRouter(history = createWebHistory('/')) {
  return createRouter({ history, routes })
}
