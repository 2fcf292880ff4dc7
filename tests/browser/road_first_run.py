"""First run: the empty dashboard, Add project, the Laravel fixture chosen in the folder picker,
the scan's proposals, a changed domain and PostgreSQL instead of the proposed SQLite (the
project page's SQL console needs a database server), Build environment with the build log streaming, and the
project page showing Running with an address that answers; then the same folder chosen again,
which the wizard names as already added and opens instead of building. The project stays for
the roads after this one (see road_state).

    road_first_run.py HARVOKE ARTIFACT_DIR

The folder picker is answered through --dialog-answer-file (only accepted with --automation):
the GTK dialog itself is not driven.
"""

import json
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    empty_dashboard, fail, fixture_copy, http_get, require_engine, road_state, run_road, stored_projects)

harvoke, artifacts = map(Path, sys.argv[1:3])
DOMAIN = "roadshop.test"


def road():
    require_engine()
    state = road_state(artifacts)
    shutil.rmtree(state, ignore_errors=True)
    (state / "home").mkdir(parents=True)
    project_folder = fixture_copy("laravel-app", state / "road-shop")

    with empty_dashboard(harvoke, state / "home", artifacts) as window:
        window.shot("empty-dashboard")
        window.click("Open Laravel Project")
        window.wait_for_text("Choose your project folder")
        window.shot("wizard")

        window.choose_folder(project_folder, "Select Folder")
        window.wait_for_text("Local domain")
        window.shot("proposals")
        lines = window.lines()
        for line in ("road-shop", str(project_folder), "STACK", "Laravel", "DATABASE", "QUEUE"):
            if line not in lines:
                fail(f"the scan's proposals lack [{line}]:\n{window.text()}")

        window.click("Manual")
        window.select("Database", "PostgreSQL")
        window.type_into("//input[@id='wizard-domain']", DOMAIN)
        window.without_hosts_entry()
        window.shot("configured")

        window.click("Build environment")
        window.wait_for_text("Building environment…")
        # The log streams while the build runs: lines appear before it ends.
        window.wait(lambda: "Building environment…" in window.text() and "Waiting for output…" not in window.text(),
                    120, "no build log line while building")
        window.scroll_to("//pre")
        window.shot("build-log")

        window.wait_for_project_page()
        address = window.local_address()
        status = window.status()
        if status != "Running":
            fail(f"the project page shows [{status}]:\n{window.text()}")
        window.shot("project-running")

        code, body = http_get(address)
        if code != 200 or "Database: pgsql connected" not in body:
            fail(f"{address} answered {code}: {body}")
        stored = stored_projects(state / "home")[0]
        if (stored["domain"], stored["database_type"]) != (DOMAIN, "postgresql"):
            fail(f"the project was stored with {stored['domain']} and {stored['database_type']}")
        project_id = window.driver.current_url.rsplit("/", 1)[1]
        (state / "project.json").write_text(json.dumps({"id": project_id, "url": address, "folder": str(project_folder)}))

        window.click("← Back to dashboard")
        window.click("Add project")
        window.choose_folder(project_folder, "Select Folder")
        window.wait_for_text(f"This folder is already added as the project “{stored['name']}”.")
        window.shot("folder-already-added")
        if window.button("Build environment").is_enabled():
            fail("Build is offered for a folder that already is a project")
        window.click("Open project")
        window.wait_for_project_page()
        if window.driver.current_url.rsplit("/", 1)[1] != project_id:
            fail(f"Open project went to {window.driver.current_url}")


run_road(road, artifacts)
