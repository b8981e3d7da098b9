#!/usr/bin/env python3
"""Drives harborstub under gdb the way the REPL's debugger does.

Each scenario lays out a directory tree seven levels deep with the
executable at the bottom, puts copies of a fake runtime library into some of
its run-path directories, breaks on the REPL entry's label, checks where the
runtime came from and what is mapped, continues through several hits (each
a slow call, so the host must keep calling), then deletes the breakpoint and
expects a clean exit with no output.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import HITS, LABEL, SCENARIOS, closing, lay_out, report, session_problems  # noqa: E402


def gdb_session(gdb, host, out_path, mark):
    # LeakSanitizer cannot work under ptrace; in other builds this is inert.
    cmds = ["set pagination off", "set confirm off",
            "set environment ASAN_OPTIONS=detect_leaks=0", f"break {LABEL}",
            f"run > {out_path} 2>&1", "info sharedlibrary"]
    cmds += ["continue"] * (HITS - 1)
    cmds += ["delete", "continue"]
    argv = [gdb, "-nx", "-batch"] + [a for c in cmds for a in ("-ex", c)] + [host]
    p = subprocess.run(argv, capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, HARBOR_RUNTIME_MARK=mark))
    return p.stdout + p.stderr


def check(name, gdb, exe, runtime, entries, winner):
    problems = []
    with tempfile.TemporaryDirectory() as root:
        bindir, host = lay_out(root, exe, runtime, entries)
        out_path = os.path.join(root, "inferior-output")
        mark = os.path.join(root, "mark")
        log = gdb_session(gdb, host, out_path, mark)

        hits = len(re.findall(r"^Breakpoint 1, ", log, re.M))
        exited = re.search(r"\[Inferior 1 \(process \d+\) exited normally\]", log)
        mapped = re.findall(r"^0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S+\s+(?:\(\*\)\s+)?(/\S+)$", log, re.M)
        problems += session_problems(hits, exited, out_path, mapped, bindir, winner, mark)

        # And without a debugger: straight through, silent, status 0.
        p = subprocess.run([host], capture_output=True, timeout=60)
        if p.returncode != 0 or p.stdout or p.stderr:
            problems.append(f"alone: status {p.returncode}, output {p.stdout + p.stderr!r}")

    return report(f"{name}: runtime in entries {entries}", problems, ("gdb", log))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--gdb", default="gdb")
    args = ap.parse_args()
    return closing([check(n, args.gdb, args.exe, args.runtime, e, w) for n, e, w in SCENARIOS])


if __name__ == "__main__":
    sys.exit(main())
