#!/usr/bin/env python3
"""Runs the REPL example as a person would, lines in and values out, and
compares the transcript: values, the runtime's errors, `_` carried from line
to line, blank lines skipped, no prompt off a terminal, the host's status 0."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import closing, report  # noqa: E402

SESSION = [
    ("1 + 2", "3"),
    ("_ * 10", "30"),
    ("", None),
    ("-(4 - 10) / 4", "1"),
    ("7 / 0", "error: division by zero at column 6"),
    ("_ + 1", "2"),  # an error leaves `_` as it was
    ("2 * (3", "error: expected ')' at column 7"),
    ('say "hi"', "error: unexpected character at column 1"),
    ("9223372036854775807 + 1", "error: overflow at column 24"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("conduct", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    lines = "".join(line + "\n" for line, _ in SESSION)
    want = "".join(out + "\n" for _, out in SESSION if out is not None)
    p = subprocess.run(args.conduct, input=lines, capture_output=True, text=True, timeout=300)
    problems = []
    if p.returncode != 0:
        problems.append(f"status {p.returncode}, want the host's 0")
    if p.stdout != want:
        problems.append(f"transcript {p.stdout!r}, want {want!r}")
    if p.stderr:
        problems.append(f"stderr {p.stderr!r}, want nothing")
    return closing([report("repl_example", problems)])


if __name__ == "__main__":
    sys.exit(main())
