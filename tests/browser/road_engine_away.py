"""What the window says when the engine goes away under a built project. Its app container
stopped behind Harvoke's back, the project is stored as error and its page opens with the reason
("Containers stopped unexpectedly …"), also when opened again. With the engine stopped, a console
command names the unreachable engine in docker's own words (not a missing container), and the
runtime card shows on the dashboard. The program reaches the engine through a link to its
socket, which the road removes to stop the engine for the program alone. Then the engine itself
stops under the running project, its containers kept: Stop says so in docker's words, no container
row reads "Up", and once the engine is back and Check again finds it, no error about it remains.

    road_engine_away.py HARVOKE ARTIFACT_DIR
"""

import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    empty_dashboard, engine_behind_link, fail, fixture_copy, require_engine, road_work, run_road, stored_projects)

harvoke, artifacts = map(Path, sys.argv[1:3])

PREFIX = "harvoke-road-away"
STOPPED_UNEXPECTEDLY = "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild."
UNREACHABLE = "Cannot connect to the Docker daemon"
ENGINE_SCRIPT = Path(__file__).resolve().parent.parent / "engine" / "dockerd.sh"


def build(window, folder):
    window.click("Open Laravel Project")
    window.wait_for_text("Choose your project folder")
    window.choose_folder(folder, "Select Folder")
    window.wait_for_text("Local domain")
    window.without_hosts_entry()
    window.click("Build environment")
    window.wait_for_project_page()
    window.wait(lambda: window.status() == "Running", 240, "the build is not Running")


def open_project(window):
    window.element("//*[@role='button'][contains(., 'road-away')]").click()
    window.wait(lambda: "/project/" in window.driver.current_url, 30, "the project page did not open")


def stored_as_error(window, home):
    window.click("← Back to dashboard")
    window.wait_for_text("Projects")
    subprocess.run(["docker", "stop", f"{PREFIX}-app"], check=True, capture_output=True)
    # Opened twice: first its own status check stores the error, then it opens stored so.
    for visit in ("found", "stored"):
        open_project(window)
        window.wait_for_text(STOPPED_UNEXPECTEDLY, 60)
        window.wait(lambda: window.status() == "Error", 30, "the project is not shown as Error")
        window.shot(f"error-{visit}")
        if stored_projects(home)[0]["status"] != "error":
            fail(f"the project is stored as {stored_projects(home)[0]['status']}")
        window.click("← Back to dashboard")
        window.wait_for_text("Projects")
    open_project(window)
    window.click("Rebuild")
    window.wait(lambda: window.status() == "Running", 240, "the rebuild is not Running")
    window.wait_without_text(STOPPED_UNEXPECTEDLY)


def engine_away(window, socket_link):
    socket = socket_link.readlink()
    window.click("Console")
    window.type_into("//input[@placeholder='php artisan migrate']", "php artisan --version")
    socket_link.unlink()
    try:
        window.click("Run")
        window.wait_for_text(UNREACHABLE, 60)
        window.shot("console-engine-away")
        if "does not exist. Start the environment first." in window.text():
            fail(f"the console reads the unreachable engine as a missing container:\n{window.text()}")
        window.click("← Back to dashboard")
        window.wait_for_text("Projects")
        window.wait_for_text("Docker is not running", 60)
        window.shot("dashboard-engine-away")
    finally:
        socket_link.symlink_to(socket)
    window.click("Check again")
    window.wait_without_text("Docker is not running", 60)


def engine_script(action):
    """Stops or starts the tests' private engine with its containers kept, as a restart does."""
    subprocess.run([str(ENGINE_SCRIPT), action, "--keep-containers"], check=True, capture_output=True, timeout=120)


def container_statuses(window):
    return [cell.text for cell in window.elements("//tbody/tr/td[3]")]


def engine_stopped_under_running_project(window):
    open_project(window)
    window.wait(lambda: window.status() == "Running", 60, "the project is not Running")
    window.wait(lambda: any(status.startswith("Up") for status in container_statuses(window)), 60,
                "no container row reads Up")
    engine_script("stop")
    try:
        window.click("Stop")
        window.wait_for_text(UNREACHABLE, 60)
        window.wait_for_text("Docker is not running", 60)
        window.shot("stop-engine-stopped")
        if re.search(r"docker \S+ .*failed: " + UNREACHABLE, window.text()):
            fail(f"Stop answers with a docker command line:\n{window.text()}")
        statuses = container_statuses(window)
        if not statuses or any(status != "Unknown" for status in statuses):
            fail(f"the container rows read {statuses} while the engine is stopped")
        if window.status() == "Running":
            fail("the project still reads Running while the engine is stopped")
    finally:
        engine_script("start")
    window.click("Check again")
    window.wait_without_text("Docker is not running", 60)
    window.wait_without_text(UNREACHABLE, 30)
    # The containers came back with the engine, and the page reads them again.
    window.wait(lambda: window.status() == "Running", 60, "the project is not Running again")
    window.wait(lambda: any(status.startswith("Up") for status in container_statuses(window)), 60,
                "no container row reads Up again")
    window.shot("engine-back")


def road():
    require_engine()
    with road_work(PREFIX) as work, engine_behind_link(work) as socket_link:
        folder = fixture_copy("laravel-app", work / "road-away")
        with empty_dashboard(harvoke, work / "home", artifacts) as window:
            build(window, folder)
            stored_as_error(window, work / "home")
            engine_away(window, socket_link)
            engine_stopped_under_running_project(window)


run_road(road, artifacts)
