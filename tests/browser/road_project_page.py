"""The project page of the project the first-run road built: the containers table, Add queue
and removing that worker again, a worker's queue names typed with blanks (Escape leaves the
dialog unsaved; Save stores and runs the names trimmed), no Normal/Boost switch without Colima,
the console running artisan commands and a SQL query, a job that failed in the fixture app
shown in the queue panel and cleared by Retry, workers stopped and started from the panel with
the containers table following, queue:clear saying that delayed jobs go too and removing them,
and the AI activity panel showing the row of an MCP exec call made from outside the program.

    road_project_page.py HARVOKE ARTIFACT_DIR
"""

import json
import os
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    engine_containers, fail, open_built_project, require_engine, run_road, stored_projects, virtual_display)
from selenium.webdriver.common.keys import Keys  # noqa: E402

harvoke, artifacts = map(Path, sys.argv[1:3])
PREFIX = "harvoke-road-shop"


def mcp_exec(home, project_id, command):
    """Calls the exec tool of harvoke-mcp as an AI editor would, over standard input and output."""
    requests = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-03-26", "capabilities": {}, "clientInfo": {"name": "road", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "exec", "arguments": {"command": command}}},
    ]
    environment = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
    environment.update(HOME=str(home), HARVOKE_PROJECT_ID=project_id)
    # Like an editor, the input stays open until the call is answered: its end would end the call.
    server = subprocess.Popen([harvoke.parent / "harvoke-mcp", "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=environment)
    server.stdin.write("".join(json.dumps(r) + "\n" for r in requests))
    server.stdin.flush()
    timer = threading.Timer(120, server.kill)
    timer.start()
    answers = []
    for line in server.stdout:
        if line.strip():
            answers.append(json.loads(line))
            if answers[-1].get("id") == 2:
                break
    timer.cancel()
    server.stdin.close()
    server.wait(timeout=30)
    errors = server.stderr.read()
    answer = answers[-1] if answers else None
    if answer is None or answer.get("id") != 2 or "error" in answer:
        fail(f"the MCP exec call failed: {answers} {errors}")


def run_in_console(window, command, expected):
    window.type_into("//input[@placeholder='php artisan migrate']", command)
    window.click("Run")
    window.wait_for_text(expected, 60)


def worker_command(name):
    return subprocess.run(["docker", "inspect", "-f", "{{json .Config.Cmd}}", name], capture_output=True, text=True,
                          check=True).stdout


def queue_config(window, project):
    config = f"//tr[contains(., '{PREFIX}-queue-1')]//button[normalize-space()='Config']"
    field = "//*[@role='dialog']//input"
    window.element(config).click()
    window.type_into(field, "nothing , saved")
    window.element(field).send_keys(Keys.ESCAPE)
    window.wait(lambda: not window.elements("//*[@role='dialog']"), 10, "Escape leaves the dialog open")

    window.element(config).click()
    window.type_into(field, "high , default")
    window.shot("queue-config")
    window.element("//*[@role='dialog']//button[normalize-space()='Save']").click()
    window.wait(lambda: not window.elements("//*[@role='dialog']"), 120, "the saved dialog stays open")
    workers = json.loads(stored_projects(project["home"])[0]["queue_workers"])
    if workers != [{"queues": "high,default"}]:
        fail(f"the worker's queue names were stored as {workers}")
    window.wait(lambda: "--queue='high,default'" in worker_command(f"{PREFIX}-queue-1"), 120,
                "the worker does not listen on the trimmed names")


def queue_panel_controls(window):
    panel = "//h2[normalize-space()='Queue jobs']/ancestor::section[1]"
    shell = f"//tr[contains(., '{PREFIX}-queue-1')]//button[normalize-space()='Shell']"
    window.element(f"{panel}//button[normalize-space()='Stop']").click()
    # A stopped worker's container is removed: its row goes, and with it its Shell.
    window.wait(lambda: not [b for b in window.elements(shell) if b.is_enabled()], 120,
                "Shell stays offered for the stopped worker")
    window.scroll_to("//h2[normalize-space()='Containers']")
    window.shot("workers-stopped")

    window.select("Container", "App")
    run_in_console(window, "php artisan demo:dispatch --delay=600 --count=2", "Dispatched 2 App\\Jobs\\DemoJob")
    window.element("//button[@role='tab'][contains(., 'Delayed')][contains(., '2')]", 60)
    window.element(f"{panel}//button[normalize-space()='queue:clear']").click()
    window.wait_for_text("This removes every job of the queue: pending, delayed, and processing jobs")
    window.shot("queue-clear")
    window.confirm("Clear queue")
    window.element("//button[@role='tab'][normalize-space()='Delayed']", 60)

    window.element(f"{panel}//button[normalize-space()='Start']").click()
    window.element(f"{shell}[not(@disabled)]", 120)


def road():
    require_engine()
    with virtual_display() as display, open_built_project(harvoke, artifacts, display) as (window, project):
        # Containers table.
        for name in ("app", "db", "queue-1"):
            window.wait_for_text(f"{PREFIX}-{name}")
        window.scroll_to("//h2[normalize-space()='Containers']")
        window.shot("containers")

        window.click("Add queue")
        window.wait_for_text(f"{PREFIX}-queue-2", 120)
        window.shot("queue-added")
        if f"{PREFIX}-queue-2" not in engine_containers(PREFIX):
            fail("the added worker has no container")
        window.element(f"//tr[contains(., '{PREFIX}-queue-2')]//button[normalize-space()='Remove']").click()
        window.confirm("Remove")
        window.wait_without_text(f"{PREFIX}-queue-2", 120)
        window.shot("queue-removed")
        if f"{PREFIX}-queue-2" in engine_containers(PREFIX):
            fail("the removed worker's container is left")
        queue_config(window, project)
        if window.elements("//*[@aria-label='Docker resources']"):
            fail("Normal/Boost is offered where Docker is the system's own engine")

        # Console: artisan in the app container; a job that fails, run once on a queue no
        # worker listens to, so that Retry leaves it waiting there.
        window.click("Console")
        run_in_console(window, "php artisan demo:dispatch --queue=road --action=fail",
                       "Dispatched 1 App\\Jobs\\DemoJob (fail)")
        run_in_console(window, "php artisan queue:work --queue=road --once", "FAIL")
        window.scroll_to("//h2[normalize-space()='AI activity']")
        window.shot("console-artisan")
        window.select("Container", "Database")
        window.type_into("//textarea[@aria-label='SQL']", "SELECT email FROM users;")
        window.click("Run SQL")
        window.wait_for_text("test@example.com", 60)
        window.shot("console-sql")

        # Queue panel: the failed job, then Retry.
        window.click("Queues")
        window.element("//button[@role='tab'][contains(., 'Failed')]").click()
        window.wait_for_text("App\\Jobs\\DemoJob", 60)
        window.scroll_to("//h2[normalize-space()='Queue jobs']")
        window.shot("failed-job")
        window.click("Retry")
        window.wait_for_text("No failed jobs.", 60)
        window.shot("retried")
        queue_panel_controls(window)

        # AI activity after an exec call through the MCP server.
        mcp_exec(project["home"], project["id"], "php artisan migrate:status")
        window.scroll_to("//h2[normalize-space()='AI activity']")
        refresh = window.element("//h2[normalize-space()='AI activity']/following-sibling::button")
        refresh.click()
        window.element("//tr[contains(., 'php artisan migrate:status')][contains(., 'exec')]", 60)
        window.shot("ai-activity")


run_road(road, artifacts)
