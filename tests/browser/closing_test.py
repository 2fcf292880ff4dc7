"""The real program closed while a build runs, under Xvfb with a stand-in docker whose build
never gets past its first step. Closing the window asks first ("A build is running. Close
anyway?"); Cancel keeps it open, confirming ends the program mid-build. Reopened, the project is
stored as error and its page says the build was interrupted, and a tunnel recorded while its
share still waited for an address (its program ended then) has been ended. No engine is needed.

    closing_test.py HARVOKE SEED ARTIFACT_DIR
"""

import contextlib
import ctypes
import ctypes.util
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    Window, fail, fake_program, program_environment, run_road, skip_without_setup, start_session, stored_projects,
    virtual_display)

harvoke, seed, artifacts = map(Path, sys.argv[1:4])

INTERRUPTED = "The last build was interrupted before it finished. Rebuild to finish it."


def x_call(display, *arguments):
    """xdotool on the test's display; its output lines."""
    result = subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": display}, capture_output=True,
                            text=True)
    return result.stdout.split()


def ask_to_close(display, window):
    """Sends the window manager's close request (WM_DELETE_WINDOW) to `window`, as the title
    bar's close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        fail(f"cannot open display {display}")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.1)


def program_windows(display, pid):
    """The program's visible top-level windows (those that carry its pid), in creation order."""
    visible = set(x_call(display, "search", "--onlyvisible", "--name", ""))
    return [int(window) for window in x_call(display, "search", "--pid", str(pid)) if window in visible]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # Ended but not yet reaped by WebKitWebDriver: a zombie counts as ended.
    with contextlib.suppress(OSError):
        return Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] != "Z"
    return False


def answer_question(display, question, button):
    """Clicks the question's button: 0 is Cancel, 1 is Close anyway (side by side at its foot)."""
    geometry = dict(line.strip().split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", str(question)], env={**os.environ, "DISPLAY": display},
        capture_output=True, text=True, check=True).stdout.splitlines())
    width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    x_call(display, "mousemove", "--window", str(question), str(width * (1 + 2 * button) // 4), str(height - 12),
           "click", "1")


@contextlib.contextmanager
def session(home, work, display, name):
    """A WebDriver session on the program; ending it tolerates a program that is gone."""
    driver = start_session(harvoke, ["--automation"], program_environment(home, work / "bin", display),
                           artifacts / f"{name}-webdriver.log")
    window = Window(driver, artifacts, work / "unused-answer", display)
    try:
        window.wait_for_start()
        yield window
    finally:
        with contextlib.suppress(Exception):
            window.shot(f"{name}-last")
        with contextlib.suppress(Exception):
            driver.quit()


def open_project(window, name):
    window.element(f"//*[@role='button'][contains(., '{name}')]").click()
    window.wait(lambda: "/project/" in window.driver.current_url, 30, "the project page did not open")


def close_during_build(home, work, display, docker_waits):
    with session(home, work, display, "building") as window:
        open_project(window, "Acme Storefront")
        window.click("Build")
        wait_until(lambda: docker_waits.is_file() and stored_projects(home)[0]["status"] == "starting",
                   "the build did not reach its first step")
        window.shot("building")

        main = int(x_call(display, "search", "--onlyvisible", "--name", "^Harvoke$")[0])
        pid = int(x_call(display, "getwindowpid", str(main))[0])
        try:
            ask_twice(window, display, main, pid)
        finally:
            # A failed check leaves the question open, which no WebDriver session can end.
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
    if stored_projects(home)[0]["status"] != "starting":
        fail(f"the cut-off build stored {stored_projects(home)[0]['status']}")


def ask_twice(window, display, main, pid):
    """Closing asks; Cancel keeps the window and its build, confirming ends the program."""
    # Asked, and kept open on Cancel: the build goes on.
    ask_to_close(display, main)
    wait_until(lambda: len(program_windows(display, pid)) == 2, "closing asked nothing")
    window.shot("asked")
    question = next(w for w in program_windows(display, pid) if w != main)
    answer_question(display, question, 0)
    wait_until(lambda: program_windows(display, pid) == [main], "Cancel did not keep the window")
    if not alive(pid) or "Building" not in window.text():
        fail(f"the window or its build ended on Cancel:\n{window.text()}")

    # Confirmed: the program ends with its build half-done.
    ask_to_close(display, main)
    wait_until(lambda: len(program_windows(display, pid)) == 2, "closing asked nothing the second time")
    question = next(w for w in program_windows(display, pid) if w != main)
    answer_question(display, question, 1)
    wait_until(lambda: not alive(pid), "the program did not end when the close was confirmed")


def waiting_tunnel(work, home, project_id):
    """A cloudflared process recorded without an address, as a share leaves it whose program
    ended while it waited; answers the process."""
    # Passes for cloudflared by its program name, as the program checks a recorded pid.
    process = subprocess.Popen([str(work / "cloudflared"), "600"], executable="/bin/sleep", start_new_session=True)
    (home / ".local/share/harvoke/tunnels.json").write_text(f'{{"{project_id}": {{"pid": {process.pid}, "url": ""}}}}\n')
    return process


def reopen(home, work, display, project_id):
    tunnel = waiting_tunnel(work, home, project_id)
    try:
        with session(home, work, display, "reopened") as window:
            # Start-up has settled both before the window shows anything.
            row = stored_projects(home)[0]
            if row["status"] != "error":
                fail(f"the interrupted build is stored as {row['status']}")
            wait_until(lambda: tunnel.poll() is not None, "the waiting tunnel was not ended", timeout=10)
            if (home / ".local/share/harvoke/tunnels.json").read_text().strip() != "{}":
                fail("the waiting tunnel's record was kept")

            open_project(window, "Acme Storefront")
            window.wait_for_text(INTERRUPTED)
            window.wait(lambda: window.status() == "Error", 30, "the project is not shown as Error")
            window.shot("reopened")
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(tunnel.pid, signal.SIGKILL)
        tunnel.wait()


def road():
    if subprocess.run(["which", "xdotool"], capture_output=True).returncode != 0:
        skip_without_setup("xdotool is not installed (Debian package xdotool)")
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        home = work / "home"
        project = work / "project"
        home.mkdir()
        project.mkdir()
        (project / "composer.json").write_text("{}\n")
        environment = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        project_id = subprocess.run([seed, "Acme Storefront", project], env={**environment, "HOME": str(home)},
                                    check=True, capture_output=True, text=True).stdout.strip()
        # An engine that answers, lists no containers, and whose network step never ends.
        docker_waits = work / "docker-waits"
        fake_program(work / "docker-bin", "docker",
                     'case "$1" in\n'
                     "  version) echo 27.1.0 ;;\n"
                     f'  network) echo $$ >>"{docker_waits}"; exec sleep 600 ;;\n'
                     "esac\n"
                     "exit 0\n")
        os.environ["PATH"] = f"{work / 'docker-bin'}:{os.environ['PATH']}"
        try:
            with virtual_display() as display:
                close_during_build(home, work, display, docker_waits)
                reopen(home, work, display, project_id)
        finally:
            if docker_waits.is_file():
                for pid in docker_waits.read_text().split():
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(int(pid), signal.SIGKILL)


run_road(road, artifacts)
