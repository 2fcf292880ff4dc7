"""The real program's start-up, before any window: a build its last run cut off (the row still
"starting", no start holding its lock) is stored as error, with its reason kept beside the start
lock. Run where no display opens, the program settles it, says it has no display and ends, so
the dashboard's own listing, which settles such rows too, never runs. No display is needed.

    start_up_test.py HARVOKE SEED
"""

import contextlib
import os
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

harvoke, seed = sys.argv[1:3]


def stored_status(database_file, project_id):
    with contextlib.closing(sqlite3.connect(database_file)) as database:
        return database.execute("SELECT status FROM projects WHERE id = ?", (project_id,)).fetchone()[0]


def main():
    with tempfile.TemporaryDirectory() as folder:
        home = Path(folder) / "home"
        project = Path(folder) / "project"
        home.mkdir()
        project.mkdir()
        (project / "composer.json").write_text("{}\n")
        hidden = ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "HARVOKE_MCP_BINARY", "DISPLAY", "WAYLAND_DISPLAY")
        environment = {k: v for k, v in os.environ.items() if k not in hidden}
        environment["HOME"] = str(home)
        project_id = subprocess.run([seed, "Acme Storefront", project], env=environment, check=True,
                                    capture_output=True, text=True).stdout.strip()
        data = home / ".local/share/harvoke"
        with contextlib.closing(sqlite3.connect(data / "harvoke.db")) as database, database:
            database.execute("UPDATE projects SET status = 'starting' WHERE id = ?", (project_id,))

        ended = subprocess.run([harvoke], env=environment, capture_output=True, text=True, timeout=60)
        if ended.returncode == 0 or "cannot open the display" not in ended.stderr:
            return f"the program did not end for want of a display: {ended.returncode} {ended.stderr!r}"
        if stored_status(data / "harvoke.db", project_id) != "error":
            return f"start-up left the cut-off build {stored_status(data / 'harvoke.db', project_id)}"
        if not (data / "starts" / f"{project_id}.interrupted").is_file():
            return "start-up kept no reason for the cut-off build"
    return None


failure = main()
print(f"FAIL: {failure}" if failure else "passed")
sys.exit(1 if failure else 0)
