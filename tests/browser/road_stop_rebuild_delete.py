"""Stop, Rebuild, and Delete with its confirmation on the project the first-run road built: the
dashboard is empty again and no container of the project is left in the engine. It runs last
among the Laravel roads and removes their shared state.

    road_stop_rebuild_delete.py HARVOKE ARTIFACT_DIR
"""

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    engine_containers, fail, http_get, open_built_project, require_engine, road_state, run_road, virtual_display)

harvoke, artifacts = map(Path, sys.argv[1:3])
PREFIX = "harvoke-road-shop"


def running_containers():
    listing = subprocess.run(["docker", "ps", "--format", "{{.Names}}"], capture_output=True, text=True,
                             check=True).stdout
    return [name for name in listing.split() if name.startswith(PREFIX + "-")]


def road():
    require_engine()
    with virtual_display() as display, open_built_project(harvoke, artifacts, display) as (window, project):
        window.click("Stop")
        window.wait(lambda: window.status() == "Stopped", 180, "the project did not stop")
        window.shot("stopped")
        if running_containers():
            fail(f"containers still run after Stop: {running_containers()}")

        window.click("Rebuild")
        window.wait(lambda: window.status() == "Running", 240, "the rebuilt project is not Running")
        address = window.local_address()
        window.shot("rebuilt")
        code, body = http_get(address)
        if code != 200:
            fail(f"{address} answered {code} after Rebuild: {body}")

        window.click("Delete")
        window.wait_for_text("This removes the project from Harvoke only. Your files on disk will not be deleted.")
        window.shot("delete-confirmation")
        window.confirm("Delete")
        window.wait_for_text("No projects yet", 180)
        window.shot("empty-dashboard")
        if engine_containers(PREFIX):
            fail(f"containers left after Delete: {engine_containers(PREFIX)}")
        if not Path(project["folder"], "artisan").is_file():
            fail("Delete removed the project's files")
    shutil.rmtree(road_state(artifacts), ignore_errors=True)


run_road(road, artifacts)
