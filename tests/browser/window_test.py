"""The real program under Xvfb and WebDriver (which it refuses without --automation), with a
temporary HOME whose database holds one project and a stand-in docker that knows of no
containers: the embedded dashboard lists the project (through list_projects), start-up dropped
a stale tunnel record and installed the MCP server program, and the runtime card speaks of the
machine's own docker service, not of Homebrew or Colima. No engine is needed.

    window_test.py HARVOKE SEED ARTIFACT_DIR

The program embeds ui/dist as it was when it was built: scripts/setup builds the interface
before the program, so this test does not build it. A program built without it fails here.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    fail, fake_program, harvoke_window, program_environment, run_road, start_session, virtual_display)
from selenium.common.exceptions import SessionNotCreatedException  # noqa: E402

harvoke, seed, artifacts = map(Path, sys.argv[1:4])


def without_database(work):
    """Without a usable database the program stops before any window, with status 101."""
    home = work / "broken-home"
    (home / ".local/share").mkdir(parents=True)
    (home / ".local/share/harvoke").touch()
    environment = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "DISPLAY")}
    result = subprocess.run([harvoke], env={**environment, "HOME": str(home)}, capture_output=True, text=True)
    if result.returncode != 101:
        fail(f"expected status 101 without a database, got {result.returncode}")
    if not result.stderr.startswith("Failed to initialize database"):
        fail(f"no database failure message: {result.stderr}")


def unknown_arguments():
    """Only --automation (and its answer file) are understood; nothing else starts the program."""
    for arguments in (["--selftest"], ["--dialog-answer-file", "/tmp/answer"]):
        result = subprocess.run([harvoke, *arguments], capture_output=True, text=True)
        if result.returncode != 2 or "usage: harvoke" not in result.stderr:
            fail(f"{arguments} answered {result.returncode}: {result.stderr}")


def no_session_without_automation(work, display):
    """Started without --automation, the program refuses WebDriver sessions."""
    home = work / "plain-home"
    home.mkdir()
    environment = program_environment(home, work / "plain-bin", display)
    try:
        driver = start_session(harvoke, [], environment, artifacts / "without-automation.log")
    except SessionNotCreatedException:
        return
    driver.quit()
    fail("a WebDriver session drove the program started without --automation")


def dashboard(work):
    home = work / "home"
    project = work / "project"
    home.mkdir()
    project.mkdir()
    environment = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
    subprocess.run([seed, "Acme Storefront", project], env={**environment, "HOME": str(home)}, check=True,
                   stdout=subprocess.DEVNULL)
    # A tunnel record whose process is long gone, which start-up drops.
    tunnels = home / ".local/share/harvoke/tunnels.json"
    tunnels.write_text('{"gone": {"pid": 4294967295, "url": "https://gone.example"}}\n')
    # The dashboard asks every project's live state: a docker that knows of no containers
    # answers "stopped" without an engine.
    fake_program(work / "docker-bin", "docker", "exit 0\n")
    os.environ["PATH"] = f"{work / 'docker-bin'}:{os.environ['PATH']}"

    with virtual_display() as display:
        no_session_without_automation(work, display)
        with harvoke_window(harvoke, home, artifacts, display) as window:
            check_dashboard(window, home, project, tunnels)


def check_dashboard(window, home, project, tunnels):
    window.wait_for_text("Acme Storefront")
    window.shot("dashboard")
    lines = window.lines()
    for line in ("Projects", "1 total", "Acme Storefront", str(project), "Stopped"):
        if line not in lines:
            fail(f"page lacks the line [{line}]; page text:\n{window.text()}")
    # The stand-in docker prints no server version: the engine does not run.
    for line in ("Docker is not running",
                 "Start the docker service (sudo systemctl start docker), then click Check again."):
        if line not in lines:
            fail(f"the runtime card lacks [{line}]; page text:\n{window.text()}")
    if "Homebrew" in window.text() or "Colima" in window.text():
        fail(f"the runtime card offers Homebrew or Colima:\n{window.text()}")
    window.click("Check again")
    window.wait_for_text("Docker is installed but not running. Start the docker service.")
    window.shot("checked-again")
    size = window.driver.get_window_size()
    if (size["width"], size["height"]) != (1280, 800):
        fail(f"the window is {size}")
    if tunnels.read_text().strip() != "{}":
        fail(f"stale tunnel records kept: {tunnels.read_text()}")
    # Start-up installs the MCP server program that the build links beside harvoke.
    installed = home / ".harvoke/bin/harvoke-mcp"
    beside = harvoke.parent / "harvoke-mcp"
    if not installed.is_file() or installed.read_bytes() != beside.read_bytes():
        fail("the MCP server program beside harvoke was not installed into the home folder")


def road():
    with tempfile.TemporaryDirectory() as work:
        without_database(Path(work))
        unknown_arguments()
        dashboard(Path(work))


run_road(road, artifacts)
