#!/usr/bin/env python3
"""Conducts a REPL in harborstub under LLDB, which (unlike gdb here) can
call into the debuggee.

Each scenario lays out the host seven levels deep with fake runtimes in some
run-path directories, breaks on the REPL entry's label, checks which runtime
was loaded and what is mapped, then at every stop evaluates code that calls
into the runtime and reads the runtime's own state, continues through
several stops, releases the host, and expects exit status 0 and no output.

With --macho IMAGE it checks instead that the label in the macOS image
resolves to exactly one local function.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import HITS, LABEL, SCENARIOS, closing, lay_out, report, session_problems  # noqa: E402


def lldb_batch(lldb, target, cmds, env=None):
    # In batch mode a failing command ends the session (status 1), and a bare
    # `breakpoint delete` would ask for confirmation and skip the rest.
    argv = [lldb, "--no-use-colors", "-x", "-b"] + [a for c in cmds for a in ("-o", c)] + [target]
    p = subprocess.run(argv, capture_output=True, text=True, timeout=120, env=env)
    return p.returncode, p.stdout + p.stderr


def session(lldb, host, out_path, with_runtime, mark):
    cmds = [f"breakpoint set -n {LABEL}", f"process launch -i /dev/null -o {out_path} -e {out_path}",
            "image list"]
    for hit in range(1, HITS + 1):
        if with_runtime:  # a line evaluated by the runtime, and its state read back
            cmds += [f"expr -- (int)velta_eval({20 + hit})", "expr -- *(int*)&velta_calls"]
        cmds.append("continue" if hit < HITS else "breakpoint delete -f")
    cmds.append("continue")
    return lldb_batch(lldb, host, cmds, dict(os.environ, HARBOR_RUNTIME_MARK=mark))


def check(name, lldb, exe, runtime, entries, winner):
    problems = []
    with tempfile.TemporaryDirectory() as root:
        bindir, host = lay_out(root, exe, runtime, entries)
        out_path = os.path.join(root, "inferior-output")
        mark = os.path.join(root, "mark")
        status, log = session(lldb, host, out_path, winner is not None, mark)
        if status != 0:
            problems.append(f"lldb ended with status {status}")
        stops = len(re.findall(r"stop reason = breakpoint 1\.1", log))
        exited = re.search(r"Process \d+ exited with status = 0 \(0x00000000\)", log)
        mapped = re.findall(r"^\[\s*\d+\] \S+ 0x[0-9a-f]+ (/\S+)", log, re.M)
        problems += session_problems(stops, exited, out_path, mapped, bindir, winner, mark)
        if winner is not None:
            values = [int(v) for v in re.findall(r"^\(int\) \$\d+ = (-?\d+)$", log, re.M)]
            want_values = [v for hit in range(1, HITS + 1) for v in (2 * (20 + hit), hit)]
            if values != want_values:
                problems.append(f"evaluated {values}, want {want_values} (results, then the runtime's count)")
    return report(f"{name}: runtime in entries {entries}", problems, ("lldb", log))


def check_macho(lldb, image):
    status, log = lldb_batch(lldb, image, [f"image lookup -n {LABEL}", "image dump symtab harborstub"])
    problems = []
    if status != 0:
        problems.append(f"lldb ended with status {status}")
    if not re.search(r"^1 match found in ", log, re.M):
        problems.append("the label does not resolve to exactly one function")
    rows = [line for line in log.splitlines() if line.startswith("[") and line.rstrip().endswith(" " + LABEL)]
    if len(rows) != 1 or not re.search(r"^\[\s*\d+\]\s+\d+\s+Code\s", rows[0]):
        problems.append(f"want one local code symbol (no X in DSX) for the label, got {rows}")
    return report("macho_label", problems, ("lldb", log))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lldb", default="lldb-14")
    ap.add_argument("--exe")
    ap.add_argument("--runtime")
    ap.add_argument("--macho", help="check the label in this macOS image instead")
    args = ap.parse_args()
    if args.macho:
        results = [check_macho(args.lldb, args.macho)]
    else:
        results = [check(n, args.lldb, args.exe, args.runtime, e, w) for n, e, w in SCENARIOS]
    return closing(results)


if __name__ == "__main__":
    sys.exit(main())
