#!/usr/bin/env python3
"""Counts the engine cases a run ran and skipped, from the XML reports of the test programs
(GoogleTest's --gtest_output=xml) and of ctest (--output-junit), in one line that names every
skip with its reason and every report in which no case ran (or that was never written). Exits 1
when there was such a skip or report and the environment says CI=true: there, either is a check
that did not run.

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


def cases(report):
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        # A program that ended before writing its report has failed the run already.
        print(f"engine tests: no readable report {report}: {error}", file=sys.stderr)
        return
    for case in root.iter("testcase"):
        if case.get("result") is not None:  # GoogleTest's report
            if case.get("result") == "suppressed":
                continue  # filtered out: not part of this run
            name = f"{case.get('classname')}.{case.get('name')}"
            skipped = case.get("result") == "skipped"
        else:  # ctest's: a skip is not run, with a <skipped> element
            if case.get("status") == "disabled":
                continue
            name = case.get("name")
            skipped = case.get("status") == "notrun" or case.find("skipped") is not None
        yield name, skip_reason(case) if skipped else None


def main(reports):
    run = 0
    skips = []
    idle = []  # reports in which no case ran, by program (or "browser")
    for report in reports:
        ran = 0
        for name, reason in cases(report):
            if reason is None:
                ran += 1
            else:
                skips.append((name, reason))
        run += ran
        if ran == 0:
            idle.append(os.path.basename(report).removesuffix(".xml"))
    failing = bool(skips or idle or not reports) and os.environ.get("CI") == "true"
    if failing:
        print("engine tests failed: engine cases did not run under CI=true", file=sys.stderr)
    named = "".join(f"; {name} ({reason})" for name, reason in skips)
    named += "".join(f"; no case ran in {report}" for report in idle)
    print(f"engine cases: {run} run, {len(skips)} skipped{named}", flush=True)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
