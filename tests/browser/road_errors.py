"""Errors as a user meets them in the add-project wizard: a folder that is no project (the scan
warns), a domain
with a public suffix, build steps that fail after the app container came up (composer.json broken
after the first build, then a database the migrations cannot open) shown with their step names
while Stop and the console stay offered, and the engine going away while the page is open: the
project page's status check shows the setup card at once and nothing stored turns "stopped";
started again, Check again hides the card. Gone again while the wizard is open, Build shows the
card and is disabled. The program reaches the engine through a link to its socket, which the road
removes to stop the engine for the program alone.

    road_errors.py HARVOKE ARTIFACT_DIR
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    empty_dashboard, engine_behind_link, fail, fixture_copy, require_engine, road_work, run_road, stored_projects)

harvoke, artifacts = map(Path, sys.argv[1:3])


def open_wizard(window):
    window.click("Open Laravel Project")
    window.wait_for_text("Choose your project folder")


def scan(window, folder):
    window.choose_folder(folder, "Select Folder")
    window.wait_for_text("Local domain")


def build_disabled(window):
    return not window.button("Build environment").is_enabled()


def not_a_project(window, work):
    empty = work / "just-notes"
    empty.mkdir()
    (empty / "notes.txt").write_text("no project here\n")
    window.choose_folder(empty, "Select Folder")
    window.wait_for_text("⚠ Could not detect a supported stack (Laravel or JavaScript with package.json)")
    window.wait_for_text("⚠ Could not detect a Laravel project (missing artisan or composer.json)")
    window.shot("not-a-project")
    window.click("Choose different folder")
    window.wait_for_text("Choose your project folder")


def public_suffix(window, folder):
    scan(window, folder)
    window.type_into("//input[@id='wizard-domain']", "road-broken.com")
    window.wait_for_text("Use a local dev domain such as .local or .test — not a public suffix like .com.")
    window.shot("public-suffix")
    if not build_disabled(window):
        fail("Build is offered for a public domain")
    window.type_into("//input[@id='wizard-domain']", "road-broken.test")
    window.wait(lambda: not build_disabled(window), 10, "Build stays disabled for a local domain")


def controls_follow_the_running_app(window, shot):
    """A build that failed after its app container came up keeps its failure in view, while the
    status and the controls follow the app that runs: Stop is offered, and so is the console."""
    window.wait_for_text("Build failed")
    window.wait(lambda: window.status() == "Running", 30, "the running app of a failed build is not shown Running")
    if not window.button("Stop").is_enabled():
        fail("Stop is not offered while the failed build's containers run")
    window.click("Console")
    window.element("//input[@placeholder='php artisan migrate']")
    window.shot(shot)
    window.click("Hide console")


def failing_step(window, folder):
    window.without_hosts_entry()
    window.click("Build environment")
    window.wait_for_project_page()
    window.wait(lambda: window.status() == "Running", 60, "the first build is not Running")
    # The user breaks composer.json; the next build fails at Composer.
    composer = folder / "composer.json"
    working = composer.read_text()
    composer.write_text("{ this is not json")
    window.click("Rebuild")
    window.wait_for_text("Failed at Composer install: ", 240)
    window.wait_for_text("./composer.json does not contain valid JSON", 30)
    controls_follow_the_running_app(window, "failing-step")
    composer.write_text(working)


def failing_migration(window, folder):
    # The SQLite database file now holds text: the migrations cannot open it.
    database = folder / "database" / "database.sqlite"
    database.unlink(missing_ok=True)
    database.write_text("this is no database\n")
    window.click("Rebuild")
    window.wait_without_text("Failed at Composer install: ", 60)
    window.wait_for_text("Failed at Run migrations: ", 240)
    controls_follow_the_running_app(window, "failing-migration")


def engine_stops_and_returns(window, socket_link, home):
    socket = socket_link.readlink()
    stored_before = {project["id"]: project["status"] for project in stored_projects(home)}
    socket_link.unlink()
    # Back to the dashboard and into the project again: its list and status calls meet no engine.
    window.click("← Back to dashboard")
    window.wait_for_text("Projects")
    window.element("//*[@role='button'][contains(., 'road-broken')]").click()
    window.wait_for_text("Docker is not running", 60)
    window.shot("engine-stopped")
    stored_after = {project["id"]: project["status"] for project in stored_projects(home)}
    if stored_after != stored_before:
        fail(f"the stored statuses changed while the engine was gone: {stored_before} -> {stored_after}")
    socket_link.symlink_to(socket)
    window.click("Check again")
    window.wait_without_text("Docker is not running", 60)
    window.shot("engine-back")


def engine_gone(window, socket_link):
    window.click("← Back to dashboard")
    window.wait_for_text("Projects")
    window.click("Add project")
    window.wait_for_text("Choose your project folder")
    socket_link.unlink()
    offline = fixture_copy("laravel-app", socket_link.parent / "road-offline")
    scan(window, offline)
    window.click("Build environment")
    window.wait_for_text("Docker is not running", 120)
    window.element("//button[@disabled][normalize-space()='Build']", 30)
    window.shot("engine-gone")
    if "Homebrew" in window.text() or "Colima" in window.text():
        fail(f"the setup card offers Homebrew or Colima:\n{window.text()}")


def road():
    require_engine()
    with road_work("harvoke-road-broken", "harvoke-road-offline") as work, engine_behind_link(work) as socket_link:
        broken = fixture_copy("laravel-app", work / "road-broken")
        with empty_dashboard(harvoke, work / "home", artifacts) as window:
            open_wizard(window)
            not_a_project(window, work)
            public_suffix(window, broken)
            failing_step(window, broken)
            failing_migration(window, broken)
            engine_stops_and_returns(window, socket_link, work / "home")
            engine_gone(window, socket_link)


run_road(road, artifacts)
