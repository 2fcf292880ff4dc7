#!/usr/bin/env python3
"""Counts the engine cases a run ran, skipped and found disabled, from the XML reports of the test
programs (GoogleTest's --gtest_output=xml) and of ctest (--output-junit), in one line that names
every skip with its reason, every disabled case (GoogleTest's DISABLED_ prefix, ctest's DISABLED
property) and every report in which no case ran (or that was never written). Exits 1 when there
was such a case or report and the environment says CI=true: there, each is a check that did not
run.

    case_summary.py REPORT...
"""
import os
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    """The reason a case gave for its skip: GoogleTest's message without its location and its
    "Skipped" line, or the "SKIP: " line a browser road prints."""
    skipped = case.find("skipped")
    for line in reversed((case.findtext("system-out") or "").splitlines()):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    text = (skipped.text or skipped.get("message", "")) if skipped is not None else ""
    lines = [line.strip() for line in text.splitlines()[1:] if line.strip()]
    if lines and lines[0] == "Skipped":
        lines = lines[1:]
    return " ".join(lines) or "no reason given"


DISABLED = object()  # what `cases` answers for a disabled case instead of a skip's reason


def cases(report):
    """(name, outcome) of each case in `report`: outcome None for a case that ran, DISABLED, or
    the reason of a skip."""
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        # A program that ended before writing its report has failed the run already.
        print(f"engine tests: no readable report {report}: {error}", file=sys.stderr)
        return
    for case in root.iter("testcase"):
        if case.get("result") is not None:  # GoogleTest's report
            # A case the filter leaves out is not in the report: one listed as "suppressed"
            # matched it and did not run, being disabled.
            name = f"{case.get('classname')}.{case.get('name')}"
            disabled = case.get("result") == "suppressed"
            skipped = case.get("result") == "skipped"
        else:  # ctest's: a skip is not run, with a <skipped> element
            name = case.get("name")
            disabled = case.get("status") == "disabled"
            skipped = case.get("status") == "notrun" or case.find("skipped") is not None
        yield name, DISABLED if disabled else skip_reason(case) if skipped else None


def main(reports):
    run = 0
    skips = []
    disabled = []
    idle = []  # reports in which no case ran, by program (or "browser")
    for report in reports:
        ran = 0
        for name, outcome in cases(report):
            if outcome is None:
                ran += 1
            elif outcome is DISABLED:
                disabled.append(name)
            else:
                skips.append((name, outcome))
        run += ran
        if ran == 0:
            idle.append(os.path.basename(report).removesuffix(".xml"))
    failing = bool(skips or disabled or idle or not reports) and os.environ.get("CI") == "true"
    if failing:
        print("engine tests failed: engine cases did not run under CI=true", file=sys.stderr)
    named = "".join(f"; {name} ({reason})" for name, reason in skips)
    named += "".join(f"; {name} (disabled)" for name in disabled)
    named += "".join(f"; no case ran in {report}" for report in idle)
    print(f"engine cases: {run} run, {len(skips)} skipped, {len(disabled)} disabled{named}", flush=True)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
