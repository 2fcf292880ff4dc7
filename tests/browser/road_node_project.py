"""A Node project through the wizard: the node fixture chosen in the folder picker is scanned as
JavaScript, built, and its dev server answers on the port the project page shows. The project is
deleted again at the end.

    road_node_project.py HARVOKE ARTIFACT_DIR
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import empty_dashboard, fail, fixture_copy, http_get, require_engine, road_work, run_road  # noqa: E402

harvoke, artifacts = map(Path, sys.argv[1:3])
PREFIX = "harvoke-road-node"


def road():
    require_engine()
    with road_work(PREFIX) as work:
        folder = fixture_copy("node-app", work / "road-node")
        with empty_dashboard(harvoke, work / "home", artifacts) as window:
            window.click("Open Laravel Project")
            window.choose_folder(folder, "Select Folder")
            window.wait_for_text("Local domain")
            lines = window.lines()
            for line in ("JavaScript", "NODE", "DEV", "npm run dev"):
                if line not in lines:
                    fail(f"the scan's proposals lack [{line}]:\n{window.text()}")
            window.shot("proposals")
            window.without_hosts_entry()
            window.click("Build environment")
            window.wait_for_project_page()
            window.wait(lambda: window.status() == "Running", 120, "the Node project is not Running")
            address = window.local_address()
            window.shot("project-running")
            code, body = http_get(address)
            if code != 200 or "Node fixture dev server" not in body:
                fail(f"{address} answered {code}: {body}")

            window.click("Delete")
            window.confirm("Delete")
            window.wait_for_text("No projects yet", 180)
            window.shot("deleted")


run_road(road, artifacts)
