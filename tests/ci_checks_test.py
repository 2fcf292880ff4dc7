#!/usr/bin/env python3
"""What the test runs say when something did not run, and that under CI=true it fails them: the
engine run's case summary (tests/engine/case_summary.py), the check that a ctest label finds tests
that run in a build (tests/require-labels.sh) and scripts/test's use of it, the engine runner's
check of what it leaves out, and the tests that skip for want of a tool or of ACLs. Each guard
is checked by running the real script or test with fakes or a PATH that lacks the tool.

    ci_checks_test.py BUILD_DIR
"""
import functools
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TESTS = Path(__file__).resolve().parent
REPOSITORY = TESTS.parent
BUILD = Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else None
UNDER_CI = os.environ.get("CI") == "true"


def run(command, ci, path=None, timeout=60, environment_extra=(), **options):
    """Runs `command` with CI=true or without CI, with `path` as PATH when given, and with the
    variables of `environment_extra`."""
    environment = {name: value for name, value in os.environ.items() if name != "CI"}
    if ci:
        environment["CI"] = "true"
    if path is not None:
        environment["PATH"] = path
    environment.update(environment_extra)
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=timeout, **options)


def gtest_report(*results):
    """A GoogleTest XML report with one case per result ("completed", "skipped", or "suppressed":
    a disabled case)."""
    cases = "".join(
        f'<testcase name="{"DISABLED_" if result == "suppressed" else ""}Case{i}" classname="Engine" '
        f'status="{"notrun" if result == "suppressed" else "run"}" result="{result}">'
        + ("<skipped message=\"engine.cpp:9&#x0A;Skipped&#x0A;port 80 is taken\"/>" if result == "skipped" else "")
        + "</testcase>"
        for i, result in enumerate(results)
    )
    return f'<?xml version="1.0"?><testsuites><testsuite name="Engine">{cases}</testsuite></testsuites>'


# ctest's JUnit reports: of a label that found no test, and of one road that ran beside a disabled one.
NO_ROADS = '<?xml version="1.0" encoding="UTF-8"?><testsuite name="(empty)" tests="0" failures="0" skipped="0"/>'
DISABLED_ROAD = (
    '<?xml version="1.0" encoding="UTF-8"?><testsuite name="(empty)" tests="2" failures="0" disabled="1" skipped="0">'
    '<testcase name="browser_errors" classname="browser_errors" time="0" status="disabled">'
    "<system-out>Disabled</system-out></testcase>"
    '<testcase name="browser_first_run" classname="browser_first_run" time="9" status="run">'
    "<system-out>passed</system-out></testcase></testsuite>"
)


def fake_build(folder, tests, cache=""):
    """A build folder whose ctest lists `tests` ((name, label, disabled), each running /bin/true)
    and whose CMakeCache.txt holds `cache`."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "CMakeCache.txt").write_text(cache)
    (folder / "CTestTestfile.cmake").write_text("".join(
        f'add_test({name} "/bin/true")\n'
        f'set_tests_properties({name} PROPERTIES LABELS "{label}"{" DISABLED TRUE" if disabled else ""})\n'
        for name, label, disabled in tests))
    return folder


def fake_program(folder, name, script="exit 0\n"):
    """An executable shell script `name` in `folder` that notes its name and arguments in
    folder/calls, then runs `script`."""
    program = Path(folder) / name
    program.parent.mkdir(parents=True, exist_ok=True)
    program.write_text(f'#!/bin/sh\necho "{name} $*" >>"{folder}/calls"\n{script}')
    program.chmod(0o755)
    return program


def path_without(folder, *programs):
    """A PATH of one folder that holds a link to every program of this PATH but `programs`."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for entry in os.scandir(directory):
            link = folder / entry.name
            if entry.name not in programs and not os.path.lexists(link):
                link.symlink_to(entry.path)
    return str(folder)


@functools.cache
def ctest_tests():
    """Each test of the build by name: its command and properties, as ctest lists them."""
    listing = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "--show-only=json-v1"], capture_output=True,
                             text=True, check=True).stdout
    return {test["name"]: {"command": test["command"],
                           **{entry["name"]: entry["value"] for entry in test.get("properties", [])}}
            for test in json.loads(listing)["tests"]}


def ctest_verdict(test, result):
    """What ctest makes of `result`, a run of `test`'s command: "skipped", "passed" or "failed"."""
    output = result.stdout + result.stderr
    skip_code = test.get("SKIP_RETURN_CODE")
    skip_words = test.get("SKIP_REGULAR_EXPRESSION", [])
    skip_words = [skip_words] if isinstance(skip_words, str) else skip_words
    if (skip_code is not None and result.returncode == int(skip_code)) or any(
            re.search(words, output) for words in skip_words):
        return "skipped"
    return "passed" if result.returncode == 0 else "failed"


@unittest.skipIf(BUILD is None, "needs the build folder")
class BuildTestCase(unittest.TestCase):
    def build_test(self, name):
        """The ctest test `name` of the build; where the build lacks it, this check is skipped (a
        failure under CI=true, where scripts/setup builds every test)."""
        test = ctest_tests().get(name)
        if test is None:
            if UNDER_CI:
                self.fail(f"the build has no test {name}, so its guard went unchecked")
            self.skipTest(f"the build has no test {name}")
        return test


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
             "engine cases: 2 run, 0 skipped, 0 disabled"),
            ("a skip", {"mcp_engine_test": gtest_report("completed", "skipped")}, 1,
             "engine cases: 1 run, 1 skipped, 0 disabled; Engine.Case1 (port 80 is taken)"),
            ("a disabled case", {"mcp_engine_test": gtest_report("completed", "suppressed")}, 1,
             "engine cases: 1 run, 0 skipped, 1 disabled; Engine.DISABLED_Case1 (disabled)"),
            ("every case disabled", {"router_engine_test": gtest_report("suppressed")}, 1,
             "engine cases: 0 run, 0 skipped, 1 disabled; Engine.DISABLED_Case0 (disabled); "
             "no case ran in router_engine_test"),
            ("a disabled road", {"browser": DISABLED_ROAD}, 1,
             "engine cases: 1 run, 0 skipped, 1 disabled; browser_errors (disabled)"),
            ("no road in the build", {"mcp_engine_test": gtest_report("completed"), "browser": NO_ROADS}, 1,
             "engine cases: 1 run, 0 skipped, 0 disabled; no case ran in browser"),
            ("a program that wrote no report", {"router_engine_test": None}, 1,
             "engine cases: 0 run, 0 skipped, 0 disabled; no case ran in router_engine_test"),
            ("no report at all", {}, 1, "engine cases: 0 run, 0 skipped, 0 disabled"),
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
            fake_build(build, [], "HARVOKE_BUILD_DESKTOP:BOOL=OFF\n")
            result = run([TESTS / "require-labels.sh", build, "unit", "browser"], ci=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            f"no test is labelled unit in {build}",
            f"no test is labelled browser in {build}: the desktop program is not built "
            "(GTK 3 and WebKitGTK 4.1 were not found, or HARVOKE_BUILD_DESKTOP is OFF)",
        ])

    def test_a_disabled_test_is_not_counted_and_is_named(self):
        cases = [
            ("every test of the label disabled", [("Env.DISABLED_Reads", "unit", True)], 1, 1, [
                "Env.DISABLED_Reads (label unit) is disabled, so it does not run",
                "no test labelled unit in {build} runs: each one is disabled",
            ]),
            ("one of two disabled", [("Env.DISABLED_Reads", "unit", True), ("Env.Writes", "unit", False)], 0, 1, [
                "Env.DISABLED_Reads (label unit) is disabled, so it does not run",
            ]),
        ]
        for what, tests, status, ci_status, lines in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as build:
                fake_build(build, tests)
                expected = [line.format(build=build) for line in lines]
                for ci, wanted in ((False, status), (True, ci_status)):
                    result = run([TESTS / "require-labels.sh", build, "unit"], ci=ci)
                    self.assertEqual(result.returncode, wanted, f"CI={ci}: {result.stdout}")
                    self.assertEqual(result.stdout.splitlines(), expected)


class ScriptsTest(unittest.TestCase):
    """scripts/test itself, run in a copy of the tree whose set-up, interface tests, fuzzing and
    engine runner are fakes and whose build is a fake one: ctest and tests/require-labels.sh are
    the real ones."""

    def run_scripts_test(self, tests, cache, ci):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for script in ("scripts/test", "tests/require-labels.sh"):
                (root / script).parent.mkdir(parents=True, exist_ok=True)
                (root / script).symlink_to(REPOSITORY / script)
            for fake in ("scripts/setup", "scripts/fuzz", "tests/engine/run-engine-tests.sh", "bin/npm"):
                fake_program(root, fake)
            (root / "ui").mkdir()
            fake_build(root / "build", tests, cache)
            result = run([root / "scripts/test"], ci=ci, path=f"{root / 'bin'}:{os.environ['PATH']}")
            calls = [line.split()[0] for line in (root / "calls").read_text().splitlines()]
        return result, calls

    def test_under_ci_a_label_without_a_test_that_runs_stops_the_run_before_ctest(self):
        every_label = [("Db.Opens", "unit", False), ("desktop_window", "desktop", False),
                       ("mcp_sdk_client", "client", False), ("browser_errors", "browser", False)]
        without_node = "NODE_PROGRAM:FILEPATH=NODE_PROGRAM-NOTFOUND\n"
        everything = ["scripts/setup", "bin/npm", "scripts/fuzz", "tests/engine/run-engine-tests.sh"]
        cases = [
            ("every label has tests", every_label, "", 0, everything, None),
            ("node was missing at configure time", every_label[:2] + every_label[3:], without_node, 1,
             ["scripts/setup", "bin/npm"],
             "no test is labelled client in build: node or npm was not found when build was configured"),
            ("a disabled test", every_label + [("Db.DISABLED_Locks", "unit", True)], "", 1,
             ["scripts/setup", "bin/npm"], "Db.DISABLED_Locks (label unit) is disabled, so it does not run"),
        ]
        for what, tests, cache, ci_status, ci_calls, words in cases:
            with self.subTest(what):
                result, calls = self.run_scripts_test(tests, cache, ci=True)
                self.assertEqual(result.returncode, ci_status, result.stdout + result.stderr)
                self.assertEqual(calls, ci_calls)
                if words:
                    self.assertIn(words, result.stdout.splitlines())
                # Without CI the run goes on: ctest names what it did not run.
                result, calls = self.run_scripts_test(tests, cache, ci=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(calls, everything)


class EngineRunner(unittest.TestCase):
    """tests/engine/run-engine-tests.sh with stand-ins for root, the engine's programs, cmake and
    the lock that runs share, on a build that has neither the named program nor a browser road.
    The engine's folders are this check's own: a runner that went on would wait for no other run,
    start no engine and stop none of the machine's."""

    def test_what_it_leaves_out_is_named_and_fails_under_ci(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_folder = Path(folder) / "bin"
            fake_program(bin_folder, "id", "echo 0\n")
            for program in ("cmake", "flock"):
                fake_program(bin_folder, program)
            for engine_program in ("dockerd", "docker", "debootstrap"):
                fake_program(bin_folder, engine_program, "exit 1\n")
            build = fake_build(Path(folder) / "build", [], "HARVOKE_BUILD_DESKTOP:BOOL=OFF\n")
            left_out = [
                f"engine tests: {build}/tests/engine/absent_engine_test is not built, so it did not run",
                f"engine tests: no browser road ran: no test is labelled browser in {build}: the desktop program is "
                "not built (GTK 3 and WebKitGTK 4.1 were not found, or HARVOKE_BUILD_DESKTOP is OFF)",
            ]
            for ci, status, last in ((False, 0, "engine tests: nothing to run"),
                                     (True, 1, "engine tests failed: under CI=true every engine program and "
                                               "browser road named must run")):
                with self.subTest(ci=ci):
                    result = run([TESTS / "engine/run-engine-tests.sh", "absent_engine_test", "browser"], ci=ci,
                                 path=f"{bin_folder}:{os.environ['PATH']}",
                                 environment_extra={"BUILD_DIR": str(build),
                                                    "HARVOKE_ENGINE_RUN": f"{folder}/engine-run",
                                                    "HARVOKE_ENGINE_DATA": f"{folder}/engine-data"})
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    self.assertEqual(result.stdout.splitlines(), left_out + [last])


class SkipsForWantOfSetup(BuildTestCase):
    """Tests that skip for want of what scripts/setup installs, run as ctest runs them with a PATH
    that lacks it: skipped without CI, failed under CI=true, naming what is missing."""

    def assert_skipped_only_without_ci(self, name, words, path=None, wrap=()):
        test = self.build_test(name)
        # A test's artifacts go to a folder of this check, so those of the test's own run stay.
        artifacts = str(BUILD / "test-artifacts")
        with tempfile.TemporaryDirectory() as own_artifacts:
            command = [*wrap, *(own_artifacts if argument.startswith(artifacts) else argument
                                for argument in test["command"])]
            for ci, verdict in ((False, "skipped"), (True, "failed")):
                result = run(command, ci=ci, path=path, timeout=300, cwd=test.get("WORKING_DIRECTORY"))
                output = result.stdout + result.stderr
                if not ci and not UNDER_CI and words not in output and ctest_verdict(test, result) == "skipped":
                    self.skipTest(f"{name} skips for want of something else here:\n{output}")
                self.assertEqual(ctest_verdict(test, result), verdict, f"{name}, CI={ci}:\n{output}")
                self.assertIn(words, output, f"{name}, CI={ci}")

    def test_the_harness_without_xvfb(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assert_skipped_only_without_ci("desktop_window", "Xvfb is not installed",
                                                path=path_without(folder, "Xvfb"))

    def test_the_closing_test_without_xdotool(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assert_skipped_only_without_ci("desktop_closing", "xdotool is not installed",
                                                path=path_without(folder, "xdotool"))

    def test_the_env_tests_without_php(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("EnvRead.LaravelsOwnReaderAgrees", "EnvRewrite.WrittenValuesReadBackUnderLaravelsReader"):
                with self.subTest(name):
                    self.assert_skipped_only_without_ci(name, "php is not installed", path=path_without(folder, "php"))

    def test_the_acl_tests_on_a_file_system_without_acls(self):
        """A ramfs, which keeps no ACLs, mounted over the tests' ACL folder in a mount namespace of
        their own."""
        acl_folder = BUILD / "tests" / "acl-files"
        acl_folder.mkdir(parents=True, exist_ok=True)
        over_ramfs = ["unshare", "--mount", "sh", "-c",
                      'mount -t ramfs ramfs "$0" && exec "$@"', acl_folder]
        if subprocess.run([*over_ramfs, "true"], capture_output=True).returncode != 0:
            if UNDER_CI:
                self.fail("no mount namespace with a ramfs could be made here, so the ACL tests' guard went unchecked")
            self.skipTest("no mount namespace with a ramfs can be made here")
        for name in ("Replace.KeepsTheAclOfASharedFile", "FilesInAFolder.ACopyTakesTheOriginalsAcl"):
            with self.subTest(name):
                self.assert_skipped_only_without_ci(name, f"the file system of {acl_folder} keeps no ACLs",
                                                    wrap=over_ramfs)


if __name__ == "__main__":
    unittest.main()
