#!/usr/bin/env python3
"""What the test runs say when something did not run, and that under CI=true it fails them: the
engine run's case summary (tests/engine/case_summary.py) and the check that a ctest label finds
tests in a build (tests/require-labels.sh).

    ci_checks_test.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TESTS = Path(__file__).resolve().parent
BUILD = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run(command, ci):
    environment = {name: value for name, value in os.environ.items() if name != "CI"}
    if ci:
        environment["CI"] = "true"
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=60)


def gtest_report(*results):
    """A GoogleTest XML report with one case per result ("run" or "skipped")."""
    cases = "".join(
        f'<testcase name="Case{i}" classname="Engine" status="run" result="{result}">'
        + ("<skipped message=\"engine.cpp:9&#x0A;Skipped&#x0A;port 80 is taken\"/>" if result == "skipped" else "")
        + "</testcase>"
        for i, result in enumerate(results)
    )
    return f'<?xml version="1.0"?><testsuites><testsuite name="Engine">{cases}</testsuite></testsuites>'


# ctest's JUnit report of a label that found no test.
NO_ROADS = '<?xml version="1.0" encoding="UTF-8"?><testsuite name="(empty)" tests="0" failures="0" skipped="0"/>'


class CaseSummary(unittest.TestCase):
    def summarise(self, reports, ci):
        """Writes `reports` (name: XML, or None for one never written) and runs the summary."""
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, content in reports.items():
                paths.append(Path(folder) / f"{name}.xml")
                if content is not None:
                    paths[-1].write_text(content)
            return run([sys.executable, TESTS / "engine" / "case_summary.py", *paths], ci)

    def test_what_did_not_run_is_named_and_fails_only_under_ci(self):
        cases = [
            ("all ran", {"mcp_engine_test": gtest_report("completed", "completed")}, 0,
             "engine cases: 2 run, 0 skipped"),
            ("a skip", {"mcp_engine_test": gtest_report("completed", "skipped")}, 1,
             "engine cases: 1 run, 1 skipped; Engine.Case1 (port 80 is taken)"),
            ("no road in the build", {"mcp_engine_test": gtest_report("completed"), "browser": NO_ROADS}, 1,
             "engine cases: 1 run, 0 skipped; no case ran in browser"),
            ("a program that wrote no report", {"router_engine_test": None}, 1,
             "engine cases: 0 run, 0 skipped; no case ran in router_engine_test"),
            ("no report at all", {}, 1, "engine cases: 0 run, 0 skipped"),
        ]
        for what, reports, ci_status, line in cases:
            with self.subTest(what):
                lenient = self.summarise(reports, ci=False)
                self.assertEqual(lenient.returncode, 0, lenient.stderr)
                self.assertEqual(lenient.stdout.strip(), line)
                strict = self.summarise(reports, ci=True)
                self.assertEqual(strict.returncode, ci_status, strict.stderr)
                self.assertEqual(strict.stdout.strip(), line)


@unittest.skipIf(BUILD is None, "needs the build folder")
class RequireLabels(unittest.TestCase):
    def test_a_label_of_the_build_passes(self):
        result = run([TESTS / "require-labels.sh", BUILD, "unit"], ci=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")

    def test_a_build_without_the_desktop_program_has_no_road_and_says_why(self):
        with tempfile.TemporaryDirectory() as build:
            (Path(build) / "CMakeCache.txt").write_text("HARVOKE_BUILD_DESKTOP:BOOL=OFF\n")
            (Path(build) / "CTestTestfile.cmake").write_text("")
            result = run([TESTS / "require-labels.sh", build, "unit", "browser"], ci=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            f"no test is labelled unit in {build}",
            f"no test is labelled browser in {build}: the desktop program is not built "
            "(GTK 3 and WebKitGTK 4.1 were not found, or HARVOKE_BUILD_DESKTOP is OFF)",
        ])


if __name__ == "__main__":
    unittest.main()
