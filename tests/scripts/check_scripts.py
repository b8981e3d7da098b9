#!/usr/bin/env python3
"""The scripts a user runs, as a user first meets them: --help prints usage
and changes nothing; an unknown argument is refused with status 2, one line
saying why and a usage line, before anything is installed or built. Every
command a script could use to change the machine is a stub here that records
being called."""
import os
import stat
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harborstub"))
from common import closing, report  # noqa: E402

# (script, the argument it takes that a typo would look like)
SCRIPTS = [
    ("scripts/run-example.sh", None),
    ("scripts/test-all.sh", None),
    ("scripts/package.sh", "check"),
    ("scripts/repl-example.sh", None),
    ("scripts/install-deps.sh", "run"),
    ("bench/run.sh", "--quick"),
]
# Values a script refuses as bad, before anything runs.
BAD_VALUES = [("bench/run.sh", ["--runs", "abc"]), ("bench/run.sh", ["--runs", "0"]), ("bench/run.sh", ["--data"]),
              ("bench/run.sh", ["--quick", "--check"])]
STUBS = ["apt-get", "sudo", "dpkg", "dpkg-query", "cmake", "ctest", "ninja", "cpack", "lintian", "gnuplot"]


def main():
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        calls = os.path.join(tmp, "calls")
        for name in STUBS:
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\necho "{name} $*" >> "{calls}"\nexit 1\n')
            os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
        env = dict(os.environ, PATH=tmp + ":/usr/bin:/bin")
        # (script, arguments, the status wanted, a word the line saying why must hold)
        cases = [(script, args, status, "unknown") for script, arg in SCRIPTS
                 for args, status in ((["--help"], 0), (["-h"], 0), ([(arg or "--frobnicate") + "x"], 2))]
        cases += [(script, args, 2, "") for script, args in BAD_VALUES]
        for script, args, status, word in cases:
            if os.path.exists(calls):
                os.remove(calls)
            p = subprocess.run([os.path.join(ROOT, script)] + args, capture_output=True, text=True,
                               env=env, cwd=tmp, timeout=60)
            problems = []
            if p.returncode != status:
                problems.append(f"status {p.returncode}, want {status}")
            if status == 0 and not p.stdout.startswith("usage: "):
                problems.append(f"help does not start with a usage line: {p.stdout[:80]!r}")
            if status == 2:
                lines = p.stderr.splitlines()
                if len(lines) != 2 or word not in lines[0] or not lines[1].startswith("usage: "):
                    problems.append(f"want a line saying why and a usage line, got {p.stderr!r}")
            if os.path.exists(calls):
                problems.append("it ran: " + open(calls).read().replace("\n", "; "))
            results.append(report(f"{script} {' '.join(args)}", problems, ("the script", p.stdout + p.stderr)))
    return closing(results)


if __name__ == "__main__":
    sys.exit(main())
