"""What the wizard proposes for folders as people name and fill them: a folder holding only a
README is "Unsupported" and cannot be built (nothing is written into it), and a Laravel folder
named `Café` is proposed the domain cafe.local, which the wizard accepts as it stands, and builds
with it. The project is deleted again at the end.

    road_folder_proposals.py HARVOKE ARTIFACT_DIR
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    empty_dashboard, fail, fixture_copy, http_get, ordinary, require_engine, road_work, run_road, stored_projects)

harvoke, artifacts = map(Path, sys.argv[1:3])
PREFIX = "harvoke-cafe"
DOMAIN = "cafe.local"


def readme_only(window, work):
    notes = work / "notes"
    notes.mkdir()
    (notes / "README.md").write_text("# Notes\n")
    ordinary(notes)
    ordinary(notes / "README.md")
    window.choose_folder(notes, "Select Folder")
    window.wait_for_text("Local domain")
    window.wait_for_text("Unsupported")
    window.shot("readme-only")
    if window.button("Build environment").is_enabled():
        fail("Build is offered for a folder holding only a README")
    if sorted(entry.name for entry in notes.iterdir()) != ["README.md"]:
        fail(f"the folder gained files: {sorted(entry.name for entry in notes.iterdir())}")
    window.click("Choose different folder")
    window.wait_for_text("Choose your project folder")


def cafe(window, home, folder):
    window.choose_folder(folder, "Select Folder")
    window.wait_for_text("Local domain")
    field = window.element("//input[@id='wizard-domain']")
    if field.get_attribute("value") != DOMAIN:
        fail(f"the wizard proposes [{field.get_attribute('value')}] for {folder.name}")
    if window.elements("//*[@data-testid='domain-error']"):
        fail(f"the wizard refuses its own proposal:\n{window.text()}")
    window.shot("cafe-proposals")
    window.without_hosts_entry()
    window.click("Build environment")
    window.wait_for_project_page()
    window.wait(lambda: window.status() == "Running", 240, "the Café project is not Running")
    address = window.local_address()
    window.shot("cafe-running")
    code, body = http_get(address)
    if code != 200:
        fail(f"{address} answered {code}: {body}")
    stored = stored_projects(home)
    if [(project["name"], project["domain"]) for project in stored] != [("Café", DOMAIN)]:
        fail(f"stored: {[(project['name'], project['domain']) for project in stored]}")

    window.click("Delete")
    window.confirm("Delete")
    window.wait_for_text("No projects yet", 180)


def road():
    require_engine()
    with road_work(PREFIX) as work:
        folder = fixture_copy("laravel-app", work / "Café")
        with empty_dashboard(harvoke, work / "home", artifacts) as window:
            window.click("Open Laravel Project")
            window.wait_for_text("Choose your project folder")
            readme_only(window, work)
            cafe(window, work / "home", folder)


run_road(road, artifacts)
