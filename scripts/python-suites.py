#!/usr/bin/env python3
"""Runs the Python suites: the fake platform's and the tools' tests in one
pytest process, and each end-to-end test file in a pytest process of its
own, several at a time.

The end-to-end tests spend most of their time waiting (for OpenTofu and
Terraform to start, for the fake platform's task timers, for the plugin's
retry pauses): one at a time they keep less than a quarter of two cores
busy. Files run side by side; the tests of one file stay in one process, in
their order, with their module fixtures (the install test builds once).

Each process's output is printed whole when it ends. The tests that failed
run once more at the end, alone (a starved machine can make a real process
miss a wall-clock time-out), and only their second run decides; the first
failure stays in the log above. The last line counts every test:
"python: N passed, N failed[, N skipped]".

Usage: scripts/python-suites.py [--jobs N]   (from the repository root;
       default: one more than the cores, at most 4)
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COUNTS = re.compile(r"(\d+) (passed|failed|skipped|errors?|xfailed|xpassed|deselected)\b")


def units() -> list[list[str]]:
    """The pytest runs, the longest expected first (a file's length stands
    for its running time) so that the last to start are short."""
    e2e = sorted((ROOT / "tests" / "e2e").glob("test_*.py"), key=lambda p: -len(p.read_text().splitlines()))
    rest = [d for d in ("tests/fake_platform", "tests/tools") if any((ROOT / d).glob("test_*.py"))]
    out = [[str(p.relative_to(ROOT))] for p in e2e]
    if rest:
        out.append(rest)
    return out


def counts(output: str) -> dict[str, int]:
    """The figures of pytest's summary line (the last line that has any)."""
    for line in reversed(output.splitlines()):
        found = COUNTS.findall(line)
        if found and (" in " in line or line.startswith("=")):
            got: dict[str, int] = {}
            for n, what in found:
                what = "error" if what.startswith("error") else what
                got[what] = got.get(what, 0) + int(n)
            return got
    return {}


def run(args: list[str]) -> tuple[int, str, float]:
    start = time.monotonic()
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", *args], cwd=ROOT, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc.returncode, proc.stdout, time.monotonic() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0)) + 1))
    jobs = parser.parse_args().jobs

    todo = units()
    with tempfile.TemporaryDirectory(prefix="python-suites-") as tmp:
        # Each process its own cache (for --last-failed) and its own
        # temporary folder, so that no two clean up after each other.
        def first(i: int) -> tuple[int, str, float]:
            return run([f"--basetemp={tmp}/run{i}", "-o", f"cache_dir={tmp}/cache{i}", *todo[i]])

        passed = skipped = 0
        failed: list[int] = []
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for i, (code, out, secs) in zip(range(len(todo)), pool.map(first, range(len(todo)))):
                print(f"== {' '.join(todo[i])} ({secs:.0f} s)", flush=True)
                print(out, end="" if out.endswith("\n") else "\n", flush=True)
                got = counts(out)
                passed += got.get("passed", 0)
                skipped += got.get("skipped", 0)
                if code not in (0, 5):  # 5: nothing collected, nothing failed
                    failed.append(i)

        # The second run decides: its passes count, and what fails again.
        still = 0
        for i in failed:
            print(f"== running the failed tests of {' '.join(todo[i])} once more", flush=True)
            code, out, _ = run([f"--basetemp={tmp}/again{i}", "-o", f"cache_dir={tmp}/cache{i}", "--last-failed",
                                "--last-failed-no-failures", "none", *todo[i]])
            print(out, end="" if out.endswith("\n") else "\n", flush=True)
            again = counts(out)
            passed += again.get("passed", 0)
            if code != 0:
                still += max(1, again.get("failed", 0) + again.get("error", 0))

    line = f"python: {passed} passed, {still} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if still else 0


if __name__ == "__main__":
    sys.exit(main())
