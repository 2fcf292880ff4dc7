import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ProjectConsole from '../src/components/ProjectConsole.vue'
import { expandedAfterToggle } from '../src/consoleCommands.js'
import { normalizeOutput, stripAnsi } from '../src/terminalText.js'
import { installBridge } from './fakeBridge.js'
import { argsOf } from './projectPage.js'

const ESC = '\x1b'

let wrapper
let invoke

beforeAll(() => {
  // jsdom lays nothing out, so it has no element scrolling.
  Element.prototype.scrollTo = () => {}
})

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

function execResult(command, overrides = {}) {
  return { command, container: 'harvoke-shop-app', stdout: '', stderr: '', exit_code: 0, success: true, ...overrides }
}

async function mountConsole(props = {}, runProjectCommand = ({ command }) => execResult(command)) {
  invoke = installBridge({ run_project_command: runProjectCommand })
  wrapper = mount(ProjectConsole, {
    props: { projectId: 'p1', stack: 'laravel', database: 'postgresql', ...props },
    attachTo: document.body,
  })
  await vi.advanceTimersByTimeAsync(0)
}

const settle = () => vi.advanceTimersByTimeAsync(50)
const entries = () => wrapper.findAll('[data-console-entry]')
const button = (label) => wrapper.findAll('button').find((candidate) => candidate.text().trim() === label)

async function runCommand(text) {
  await wrapper.find('input').setValue(text)
  await wrapper.find('form').trigger('submit')
  await settle()
}

async function runSql(text) {
  await wrapper.find('textarea').setValue(text)
  await button('Run SQL').trigger('click')
  await settle()
}

describe('terminal output', () => {
  it.each([
    ['colour and CR LF', `${ESC}[32mok${ESC}[0m\r\n`, 'ok\n'],
    ['private mode and cursor moves', `${ESC}[?25lhi${ESC}[2K${ESC}[1;31H`, 'hi'],
    ['window title ended by BEL', `${ESC}]0;title\x07done`, 'done'],
    ['hyperlink ended by ESC \\', `${ESC}]8;;http://x${ESC}\\link${ESC}]8;;${ESC}\\`, 'link'],
    ['device-control string', `${ESC}Pq#0${ESC}\\after`, 'after'],
    ['two-character escapes', `${ESC}Dx${ESC}M${ESC}\\`, 'x'],
    ['ESC outside the escape ranges stays', `${ESC}=a`, `${ESC}=a`],
    ['unterminated control sequence', `${ESC}[12`, '12'],
    ['unterminated system command', `${ESC}]0;title`, '0;title'],
    ['a lone CR stays', 'a\rb\r\n', 'a\rb\n'],
  ])('%s', (_, raw, shown) => {
    expect(normalizeOutput(raw)).toBe(shown)
  })

  it('stripAnsi leaves line ends alone', () => {
    expect(stripAnsi(`${ESC}[1mx${ESC}[0m\r\n`)).toBe('x\r\n')
  })

  it.each([
    ['\\x', false, true],
    ['\\x', true, false],
    ['  \\X ON  ', false, true],
    ['\\x\toff', true, false],
    ['\\x auto', false, true],
    ['\\x;', false, null],
    ['\\x on;', false, null],
    ['\\xon', false, null],
    ['select 1', false, null],
  ])('expanded toggle %j from %s gives %s', (text, expanded, next) => {
    expect(expandedAfterToggle(text, expanded)).toBe(next)
  })
})

describe('ProjectConsole', () => {
  it.each([
    ['laravel', 'postgresql', ['App', 'Queue', 'Database']],
    ['laravel', 'mariadb', ['App', 'Queue', 'Database']],
    ['laravel', 'sqlite', ['App', 'Queue']],
    ['laravel', 'none', ['App', 'Queue']],
    ['javascript', 'none', ['Dev server']],
  ])('a %s project on %s offers %j', async (stack, database, labels) => {
    await mountConsole({ stack, database })
    expect(wrapper.findAll('option').map((option) => option.text())).toEqual(labels)
  })

  it('runs a command and shows its cleaned output, newest first', async () => {
    await mountConsole({}, ({ command }) =>
      command === 'php artisan migrate --force'
        ? execResult(command, { stdout: `${ESC}[32mok${ESC}[0m\r\n` })
        : execResult(command, { stderr: 'boom  \n', exit_code: 2, success: false }),
    )
    expect(wrapper.text()).toContain('Output appears here after you run a command.')

    await wrapper.find('form').trigger('submit')
    await settle()
    await button('cache:clear').trigger('click')
    await settle()

    expect(argsOf(invoke, 'run_project_command')).toEqual([
      { id: 'p1', command: 'php artisan migrate --force', target: 'app' },
      { id: 'p1', command: 'php artisan cache:clear', target: 'app' },
    ])
    const [newest, oldest] = entries()
    expect(newest.find('p').text()).toMatch(/ · harvoke-shop-app · exit 2$/)
    expect(newest.find('p span').classes()).toContain('text-red-400')
    expect(newest.find('pre.text-red-400').text()).toBe('boom')
    expect(oldest.find('pre').text()).toBe('ok')
    expect(oldest.find('p span').classes()).toContain('text-emerald-400')
  })

  it.each([
    ['nothing', '', '(no output)'],
    ['only blanks and line ends', ' \n \n', ''],
  ])('output of %s shows %j', async (_, stdout, shown) => {
    await mountConsole({}, ({ command }) => execResult(command, { stdout }))
    await runCommand('true')
    const entry = entries()[0]
    expect(entry.findAll('pre, p').at(-1).text()).toBe(shown)
  })

  it('shows a rejected call as a red entry with exit code 1 and is ready again', async () => {
    await mountConsole({}, () => {
      throw 'Container harvoke-shop-app is not running'
    })

    await runCommand('  php artisan about  ')

    const entry = entries()[0]
    expect(entry.find('p').text()).toMatch(/ · — · exit 1$/)
    expect(entry.find('p span').classes()).toContain('text-red-400')
    expect(entry.text()).toContain('php artisan about')
    expect(entry.find('pre.text-red-400').text()).toBe('Container harvoke-shop-app is not running')
    expect(wrapper.find('input').element.value).toBe('php artisan about')
    expect(button('Run').element.disabled).toBe(false)
  })

  it('polls nothing', async () => {
    await mountConsole()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(invoke).not.toHaveBeenCalled()
  })

  it('runs nothing for a blank command or while the page is busy', async () => {
    await mountConsole()
    await runCommand('   ')
    expect(button('Run').element.disabled).toBe(true)

    await wrapper.setProps({ disabled: true })
    await runCommand('php artisan about')
    await button('migrate').trigger('click')
    expect(invoke).not.toHaveBeenCalled()
    expect(wrapper.find('input').element.disabled).toBe(true)
  })

  it('keeps the newest 20 runs', async () => {
    await mountConsole()
    for (let run = 1; run <= 21; run++) await runCommand(`echo ${run}`)

    expect(entries()).toHaveLength(20)
    expect(entries()[0].text()).toContain('echo 21')
    expect(entries()[19].text()).toContain('echo 2')
  })

  it('keeps psql expanded display itself and sends it with the SQL', async () => {
    await mountConsole()
    await wrapper.find('select').setValue('db')
    expect(wrapper.find('textarea').element.value).toBe('SELECT current_database(), current_user;')

    await runSql('\\X ON')
    expect(invoke).not.toHaveBeenCalled()
    expect(entries()[0].text()).toContain('Expanded display is on.')
    expect(wrapper.text()).toContain('Expanded display on')

    await runSql('select 1;')
    await button('list tables').trigger('click')
    await settle()
    expect(argsOf(invoke, 'run_project_command')).toEqual([
      { id: 'p1', command: 'select 1;', target: 'db', dbExpanded: true },
      { id: 'p1', command: '\\dt', target: 'db', dbExpanded: true },
    ])

    await wrapper.find('select').setValue('queue')
    expect(wrapper.find('input').element.value).toBe('php artisan migrate --force')
    await wrapper.find('select').setValue('db')
    expect(wrapper.text()).not.toContain('Expanded display on')
  })

  it('sends \\x to the back end as SQL on MySQL', async () => {
    await mountConsole({ database: 'mysql' })
    await wrapper.find('select').setValue('db')
    expect(wrapper.find('textarea').element.value).toBe('SHOW TABLES;')

    await runSql('\\x')

    expect(argsOf(invoke, 'run_project_command')).toEqual([
      { id: 'p1', command: '\\x', target: 'db', dbExpanded: false },
    ])
  })

  it.each([
    ['laravel', true, 'pnpm', ['pnpm run build', 'pnpm install', 'pnpm test']],
    ['laravel', false, 'pnpm', ['composer install --no-interaction', 'php artisan queue:restart']],
    ['javascript', false, 'pnpm', ['npm run build', 'npm run preview', 'npm install', 'npm test']],
  ])('%s presets with a frontend %s and %s end with %j', async (stack, hasFrontend, packageManager, last) => {
    await mountConsole({ stack, hasFrontend, packageManager, database: 'none' })
    const presets = wrapper.findAll('button[type="button"]')
    for (const preset of presets.slice(-last.length)) {
      await preset.trigger('click')
      await settle()
    }
    expect(argsOf(invoke, 'run_project_command').map((args) => args.command)).toEqual(last)
  })
})
