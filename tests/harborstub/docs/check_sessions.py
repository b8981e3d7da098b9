#!/usr/bin/env python3
"""Runs every debugger session the README and the macOS README.txt show, as
written, against what a user can build: the Linux host, with the example
runtime in Velta/macosx beside it. A session is a line starting the
debugger on harborstub followed by lines of its prompt; the words after
`#` are the reader's, not the debugger's. Each must run without an error,
release the host to exit with status 0, and show each expression's value.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import closing, report  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DOCS = ["README.md", "packaging/README-macos.txt"]


def sessions(path):
    """(debugger, [commands]) for each session the file shows."""
    found, current = [], None
    for line in open(path, encoding="utf-8"):
        text = line.strip()
        start = re.match(r"^(lldb|lldb-14|gdb) \S*harborstub$", text)
        prompt = re.match(r"^\((lldb|gdb)\) (.*)$", text)
        if start:
            current = (start.group(1).split("-")[0], [])
            found.append(current)
        elif prompt and current and prompt.group(1) == current[0]:
            current[1].append(re.sub(r"\s+#.*$", "", prompt.group(2)))
        else:
            current = None
    return found


def run(debugger, commands, host, lldb, gdb):
    if debugger == "lldb":
        argv = [lldb, "--no-use-colors", "-x", "-b"] + [a for c in commands for a in ("-o", c)] + [host]
    else:
        argv = [gdb, "-nx", "-batch"] + [a for c in commands for a in ("-ex", c)] + [host]
    p = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=os.path.dirname(host))
    return p.returncode, p.stdout + p.stderr


def check(doc, debugger, commands, args):
    problems = []
    with tempfile.TemporaryDirectory() as root:
        host = os.path.join(root, "harborstub")
        shutil.copy2(args.host, host)
        os.makedirs(os.path.join(root, "Velta", "macosx"))
        shutil.copy2(args.runtime, os.path.join(root, "Velta", "macosx", "libveltaCore.dylib"))
        status, log = run(debugger, commands, host, args.lldb, args.gdb)
    if status != 0:
        problems.append(f"the debugger ended with status {status}")
    errors = [x for x in log.splitlines() if x.startswith("error:") or "No symbol" in x]
    if errors:
        problems.append(f"errors: {errors}")
    if not re.search(r"exited with status = 0|exited normally", log):
        problems.append("the host did not exit with status 0")
    for expr in (c for c in commands if c.startswith(("expr", "print", "call"))):
        if not re.search(r"^\(.*\) \$\d+ = ", log, re.M):
            problems.append(f"`{expr}` shows no value")
    return report(f"{doc}: {debugger} session {commands}", problems, (debugger, log))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--runtime", required=True, help="the example runtime")
    ap.add_argument("--lldb", default="lldb-14")
    ap.add_argument("--gdb", default="gdb")
    args = ap.parse_args()
    results = []
    for doc in DOCS:
        found = sessions(os.path.join(ROOT, doc))
        if not found:
            results.append(report(doc, ["shows no debugger session: has the way they are written changed?"]))
        for debugger, commands in found:
            results.append(check(doc, debugger, commands, args))
    return closing(results)


if __name__ == "__main__":
    sys.exit(main())
