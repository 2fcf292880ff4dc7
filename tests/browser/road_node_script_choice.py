"""A Node project whose package.json has no live dev script, as a NestJS scaffold has it (its
watch script is start:dev): the wizard offers the project's own scripts, Build waits until one is
chosen, and the project runs the chosen script. The project is deleted again at the end.

    road_node_script_choice.py HARVOKE ARTIFACT_DIR
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    empty_dashboard, fail, fixture_copy, http_get, ordinary, require_engine, road_work, run_road)

harvoke, artifacts = map(Path, sys.argv[1:3])
PREFIX = "harvoke-road-script"


def road():
    require_engine()
    with road_work(PREFIX) as work:
        folder = fixture_copy("node-app", work / "road-script")
        package = folder / "package.json"
        scripts = {"build": "node build.js", "start:dev": "node server.js"}
        package.write_text(json.dumps({**json.loads(package.read_text()), "scripts": scripts}, indent=2))
        ordinary(package)
        with empty_dashboard(harvoke, work / "home", artifacts) as window:
            window.click("Open Laravel Project")
            window.choose_folder(folder, "Select Folder")
            window.wait_for_text("Dev script")
            window.without_hosts_entry()
            if window.button("Build environment").is_enabled():
                fail("Build is offered before a dev script is chosen")
            window.select("Dev script", "npm run start:dev")
            window.shot("script-chosen")
            window.click("Build environment")
            window.wait_for_project_page()
            window.wait(lambda: window.status() == "Running", 120, "the project is not Running")
            address = window.local_address()
            code, body = http_get(address)
            if code != 200 or "Node fixture dev server" not in body:
                fail(f"{address} answered {code}: {body}")
            window.shot("project-running")

            window.click("Delete")
            window.confirm("Delete")
            window.wait_for_text("No projects yet", 180)


run_road(road, artifacts)
