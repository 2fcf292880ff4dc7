"""What the browser roads share: a virtual display, the real harvoke program started with
--automation and driven through WebKitGTK's own WebDriver (WebKitWebDriver, with Selenium as the
client), a private HOME, screenshots kept as test artifacts, and a skip (exit 77) that says why
(under CI=true a failure, when what is missing is something scripts/setup installs).

The native folder picker is the one thing WebDriver cannot reach. The program is started with
--dialog-answer-file, which only exists together with --automation: `choose_folder` writes the
path into that file and the picker answers it when the page opens it.
"""

import contextlib
import json
import os
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

SKIP_STATUS = 77
ENGINE_FIXTURES = Path(__file__).resolve().parent.parent / "engine" / "fixtures"
# The uid and gid that own fixture copies, as a user's first account on Debian.
FIXTURE_OWNER = 1000


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP_STATUS)


def skip_without_setup(reason):
    """A skip for want of something scripts/setup installs. Under CI=true the set-up has run, so
    the test fails instead: a skip there is a check that did not run."""
    if os.environ.get("CI") == "true":
        print(f"FAIL: {reason}; under CI=true, where scripts/setup has run, this test must run")
        sys.exit(1)
    skip(reason)


try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.select import Select
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    skip_without_setup("Selenium is not installed (Debian package python3-selenium)")
try:
    from PIL import ImageGrab
except ImportError:
    skip_without_setup("Pillow is not installed (Debian package python3-pil)")


def fail(message):
    raise AssertionError(message)


def run_road(road, artifacts):
    """Runs `road()` with an empty artifact folder, printing a failure instead of a trace for a
    failed check."""
    shutil.rmtree(artifacts, ignore_errors=True)
    Path(artifacts).mkdir(parents=True)
    try:
        road()
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
    print("passed")


def road_state(artifacts):
    """The folder the Laravel roads share (HOME and the project's folder), beside their
    artifacts: the first-run road makes it, the ones after it use it."""
    return Path(artifacts).parent / "laravel-road-state"


def stored_projects(home):
    """The projects table of the program's database under `home`, as dictionaries."""
    database = sqlite3.connect(Path(home) / ".local/share/harvoke/harvoke.db")
    database.row_factory = sqlite3.Row
    try:
        return [dict(row) for row in database.execute("SELECT * FROM projects ORDER BY created_at")]
    finally:
        database.close()


def require_engine():
    if "DOCKER_HOST" not in os.environ:
        skip("no test engine: run through tests/engine/run-engine-tests.sh browser")


@contextlib.contextmanager
def virtual_display():
    """Starts Xvfb on a free display number and answers it (":N")."""
    if shutil.which("Xvfb") is None:
        skip_without_setup("Xvfb is not installed (Debian package xvfb)")
    if shutil.which("WebKitWebDriver") is None:
        skip_without_setup("WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=[write_end],
        stderr=subprocess.PIPE,
    )
    os.close(write_end)
    try:
        with os.fdopen(read_end) as display_numbers:
            number = display_numbers.readline().strip()
        if not number:
            skip_without_setup(f"Xvfb did not start: {xvfb.stderr.read().decode(errors='replace')}")
        yield f":{number}"
    finally:
        xvfb.kill()
        xvfb.wait()


def fake_program(folder, name, script):
    """Writes an executable shell script `name` into `folder`."""
    Path(folder).mkdir(parents=True, exist_ok=True)
    path = Path(folder) / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return path


def fixture_copy(name, target):
    """A copy of tests/engine/fixtures/NAME at `target`, as a user's checkout is: owned by uid 1000,
    folders 0755, files 0644 (0755 when executable)."""
    target = Path(target)
    shutil.copytree(ENGINE_FIXTURES / name, target)
    for root, folders, files in os.walk(target):
        for entry in [Path(root) / folder for folder in folders] + [Path(root) / file for file in files]:
            ordinary(entry)
    ordinary(target)
    return target


def ordinary(path):
    """Gives `path` a checkout's mode and the fixture owner."""
    if path.is_symlink():
        return
    executable = path.is_dir() or path.stat().st_mode & stat.S_IXUSR
    os.chmod(path, 0o755 if executable else 0o644)
    os.chown(path, FIXTURE_OWNER, FIXTURE_OWNER)


def http_get(url, timeout=30):
    """(status, body) of a GET to `url`; status 0 when nothing answers."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as reply:
            return reply.status, reply.read().decode(errors="replace")
    except urllib.error.HTTPError as reply:
        return reply.code, reply.read().decode(errors="replace")
    except OSError:
        return 0, ""


def program_environment(home, fake_bin, display):
    """The program's environment: a private HOME and data folder, the display, and fakes first
    on PATH for everything that would leave the test (administrator prompt, terminals, the
    system opener)."""
    fake_bin = Path(fake_bin)
    # Refused like a dismissed prompt: no road edits the real /etc/hosts.
    fake_program(fake_bin, "pkexec", "exit 126\n")
    for name in ("x-terminal-emulator", "xdg-open"):
        fake_program(fake_bin, name, f'echo "$*" >>"{fake_bin}/{name}.calls"\n')
    environment = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "HARVOKE_MCP_BINARY"):
        environment.pop(name, None)
    environment.update(
        HOME=str(home),
        DISPLAY=display,
        PATH=f"{fake_bin}:{os.environ['PATH']}",
        NO_AT_BRIDGE="1",
        # In sanitizer builds, GTK, fontconfig and WebKit keep allocations for the life of the process.
        ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])),
    )
    return environment


class Window:
    """The harvoke window in one WebDriver session."""

    def __init__(self, driver, artifacts, dialog_answer_file, display):
        self.driver = driver
        self.display = display
        self.artifacts = Path(artifacts)
        self.dialog_answer_file = Path(dialog_answer_file)
        self.shots = 0

    # Reading the page

    def text(self):
        return self.driver.execute_script("return document.body ? document.body.innerText : ''")

    def lines(self):
        return [line.strip() for line in self.text().splitlines()]

    def wait(self, condition, timeout, what):
        try:
            # The page re-renders while it is read: an element that went stale is asked again.
            return WebDriverWait(self.driver, timeout, poll_frequency=0.25,
                                 ignored_exceptions=[StaleElementReferenceException]).until(lambda _: condition())
        except TimeoutException:
            self.shot("timed-out")
            fail(f"{what} within {timeout} s; the page shows:\n{self.text()}")

    def wait_for_text(self, text, timeout=30):
        self.wait(lambda: text in self.text(), timeout, f"no [{text}] on the page")

    def wait_without_text(self, text, timeout=30):
        self.wait(lambda: text not in self.text(), timeout, f"[{text}] still on the page")

    def elements(self, xpath):
        return self.driver.find_elements(By.XPATH, xpath)

    def element(self, xpath, timeout=30):
        return self.wait(lambda: next(iter(self.elements(xpath)), None), timeout, f"nothing matches {xpath}")

    def button(self, label, timeout=30):
        """The visible button whose text is `label`."""

        def visible():
            found = [b for b in self.elements(f"//button[normalize-space()={xpath_text(label)}]") if b.is_displayed()]
            return found[0] if found else None

        return self.wait(visible, timeout, f"no button [{label}]")

    def wait_for_start(self, timeout=60):
        """Waits until the start-up splash (also the page's own boot splash) has gone."""
        splash = "//*[@aria-label='Loading Harvoke' or @id='boot-splash']"
        self.wait(lambda: not self.elements(splash), timeout, "the splash screen stays")

    # Acting on it

    def click(self, label, timeout=30):
        button = self.button(label, timeout)
        self.wait(button.is_enabled, timeout, f"button [{label}] stays disabled")
        button.click()

    def type_into(self, xpath, text):
        field = self.element(xpath)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(text)
        return field

    def select(self, label, option):
        """Chooses `option` in the select inside the label that reads `label`."""
        field = self.element(f"//label[contains(normalize-space(), {xpath_text(label)})]//select")
        Select(field).select_by_visible_text(option)

    def confirm(self, label):
        """Presses `label` in the open confirmation dialog."""
        self.element(f"//*[@role='dialog']//button[normalize-space()={xpath_text(label)}]").click()
        self.wait(lambda: not self.elements("//*[@role='dialog']"), 30, "the dialog stays open")

    def without_hosts_entry(self):
        """Unticks "Use local domain in browser" in the wizard: the project is reached on its
        published port, and no road edits /etc/hosts."""
        hosts = self.element("//input[@type='checkbox']")
        if hosts.is_selected():
            hosts.click()

    def wait_for_project_page(self):
        """Waits until a build started in the wizard has opened the project page."""
        self.wait(lambda: "/project/" in self.driver.current_url, 240, "the project page did not open")

    def choose_folder(self, path, button_label):
        """Answers the next folder picker with `path`, then clicks the button that opens it."""
        self.dialog_answer_file.write_text(f"{path}\n")
        self.click(button_label)

    def local_address(self):
        """The address the project page shows as "Local · ADDRESS"."""
        self.wait_for_text("Local · http://", 60)
        return re.search(r"Local · (http://\S+)", self.text()).group(1)

    def status(self):
        """The status pill beside the project page's title."""
        return self.element("//h1/following-sibling::span[1]").text

    def scroll_to(self, xpath):
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", self.element(xpath))

    def shot(self, name):
        """Keeps a screenshot of the window as NN-name.png among the artifacts. Taken from the
        virtual display: WebKit's own screenshot waits for a composited frame, and the window
        draws without compositing."""
        self.shots += 1
        ImageGrab.grab(xdisplay=self.display).save(self.artifacts / f"{self.shots:02d}-{name}.png")


def xpath_text(text):
    """`text` as an XPath string literal."""
    if "'" not in text:
        return f"'{text}'"
    parts = text.split("'")
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in parts) + ")"


def start_session(harvoke, arguments, environment, log):
    """A WebDriver session on harvoke started with `arguments` in `environment` (WebKitWebDriver
    starts the program with its own environment); the driver's log, which holds the program's
    own output, goes to `log`. Raises SessionNotCreatedException when the program refuses."""
    options = Options()
    options.binary_location = str(harvoke)
    for argument in arguments:
        options.add_argument(argument)
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(environment)
    try:
        return webdriver.WebKitGTK(options=options, desired_capabilities={"browserName": "harvoke"},
                                   service_log_path=str(log))
    finally:
        os.environ.clear()
        os.environ.update(saved)


@contextlib.contextmanager
def harvoke_window(harvoke, home, artifacts, display):
    """Starts harvoke --automation under WebKitWebDriver and answers its Window; the session
    ends (and with it the program) when the block ends. The driver's log lands among the
    artifacts."""
    artifacts = Path(artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="harvoke-road-"))
    answer_file = work / "dialog-answer"
    answer_file.write_text("")
    driver = start_session(harvoke, ["--automation", "--dialog-answer-file", str(answer_file)],
                           program_environment(home, work / "bin", display), artifacts / "webdriver.log")
    window = Window(driver, artifacts, answer_file, display)
    try:
        window.wait_for_start()
        yield window
    finally:
        with contextlib.suppress(Exception):
            window.shot("last")
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)


@contextlib.contextmanager
def open_built_project(harvoke, artifacts, display):
    """Opens the window on the Laravel roads' shared state and goes from the dashboard to the
    project the first-run road built; answers (window, project) with the project's `id`,
    `url`, `folder` and `home`."""
    state = road_state(artifacts)
    if not (state / "project.json").is_file():
        fail(f"no project in {state}: browser_first_run builds it")
    project = json.loads((state / "project.json").read_text())
    project["home"] = state / "home"
    with harvoke_window(harvoke, project["home"], artifacts, display) as window:
        window.element("//*[@role='button'][contains(., 'road-shop')]").click()
        window.wait(lambda: project["id"] in window.driver.current_url, 30, "the project page did not open")
        window.wait(lambda: window.status() == "Running", 60, "the project is not Running")
        window.shot("project-page")
        yield window, project


@contextlib.contextmanager
def road_work(*prefixes):
    """A private work folder (mode 0755: the containers read the project folders in it) holding an
    empty `home`. Afterwards the containers and networks named after `prefixes` are removed from
    the engine, then the folder."""
    with tempfile.TemporaryDirectory() as work_name:
        work = Path(work_name)
        work.chmod(0o755)
        (work / "home").mkdir()
        try:
            yield work
        finally:
            for prefix in prefixes:
                remove_from_engine(prefix)


@contextlib.contextmanager
def engine_behind_link(work):
    """Points DOCKER_HOST at `work`/docker.sock, a link to the test engine's socket, and answers
    the link: removing it stops the engine for the program alone. Afterwards DOCKER_HOST points at
    the socket again."""
    socket = os.environ["DOCKER_HOST"].removeprefix("unix://")
    socket_link = work / "docker.sock"
    socket_link.symlink_to(socket)
    os.environ["DOCKER_HOST"] = f"unix://{socket_link}"
    try:
        yield socket_link
    finally:
        os.environ["DOCKER_HOST"] = f"unix://{socket}"


@contextlib.contextmanager
def empty_dashboard(harvoke, home, artifacts):
    """Opens the window on a `home` without projects, on a virtual display, and answers it once
    the empty dashboard shows."""
    with virtual_display() as display, harvoke_window(harvoke, home, artifacts, display) as window:
        window.wait_for_text("No projects yet")
        yield window


def engine_containers(prefix):
    """Names of the engine's containers (running or not) that start with `prefix` and "-"."""
    listing = subprocess.run(["docker", "ps", "-a", "--format", "{{.Names}}"], capture_output=True, text=True,
                             check=True).stdout
    return [name for name in listing.split() if name.startswith(prefix + "-")]


def remove_from_engine(prefix):
    """Removes the containers (with their anonymous volumes) whose names start with `prefix` and "-",
    and their network."""
    for name in engine_containers(prefix):
        subprocess.run(["docker", "rm", "-f", "-v", name], capture_output=True)
    subprocess.run(["docker", "network", "rm", f"{prefix}-net"], capture_output=True)

