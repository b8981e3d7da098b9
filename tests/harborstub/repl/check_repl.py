#!/usr/bin/env python3
"""Runs the REPL example as a person would, lines in and values out: through
a pipe, with hostile lines that must reach the runtime exactly as typed
(nothing in them read by LLDB's expression parser), and on a terminal, with
line editing, history, Ctrl-C and Ctrl-D."""
import argparse
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import closing, report  # noqa: E402

STEP = 30  # seconds any one step may take; the whole stays within ctest's limit
LONG = "+".join(["1"] * 5000)  # 9,999 bytes, each of them needed for the value

# (line, what the runtime answers, or None for a blank line that is skipped)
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
    # What a debugger's expression parser would expand or stumble on: each
    # reaches the runtime as typed, so its column is where it stands.
    ("`40+2`", "error: unexpected character at column 1"),
    ("1 + `(int)getpid()`", "error: unexpected character at column 5"),
    ("$(id)", "error: unexpected character at column 1"),
    ("2 * 3 ${HOME}", "error: unexpected character at column 7"),
    ('"\\" + 1', "error: unexpected character at column 1"),
    ("1 \\ 2", "error: unexpected character at column 3"),
    ("1 + 2 %s%n", "error: unexpected character at column 7"),
    ("3 \\n 4", "error: unexpected character at column 3"),
    ("é", "error: unexpected character at column 1"),
    (LONG, "5000"),
    ("_", "5000"),
]


def piped(conduct):
    lines = "".join(line + "\n" for line, _ in SESSION)
    want = "".join(out + "\n" for _, out in SESSION if out is not None)
    try:
        p = subprocess.run(conduct, input=lines, capture_output=True, text=True, timeout=STEP * 4)
    except subprocess.TimeoutExpired as e:
        return report("piped", [f"no end in {STEP * 4} s; it answered {e.stdout!r}"])
    problems = []
    if p.returncode != 0:
        problems.append(f"status {p.returncode}, want the host's 0")
    if p.stdout != want:
        got, wanted = p.stdout.splitlines(), want.splitlines()
        for i, (g, w) in enumerate(zip(got, wanted)):
            if g != w:
                problems.append(f"line {i + 1}: {g[:80]!r}, want {w[:80]!r}")
        if len(got) != len(wanted):
            problems.append(f"{len(got)} answers, want {len(wanted)}")
    if p.stderr:
        problems.append(f"stderr {p.stderr!r}, want nothing")
    return report("piped", problems)


class Terminal:
    """The REPL on a terminal of its own (a pseudo-terminal)."""

    def __init__(self, conduct):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(conduct[0], conduct)
        self.seen = b""

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def read(self, deadline, done=lambda: False):
        """Reads what the terminal shows until done(), the deadline or the
        terminal's close; returns done()."""
        while not done() and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:  # EIO: the other side has closed
                    data = b""
                if not data:
                    break
                self.seen += data
        return done()

    def finish(self):
        """The exit status, or None if it does not quit in time (then it is killed)."""
        deadline = time.monotonic() + STEP
        self.read(deadline)  # all it shows, until it closes
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                os.killpg(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                return None
            time.sleep(0.05)


def on_terminal(conduct):
    t = Terminal(conduct)
    problems = []
    # (what to type, what must then show, what it proves)
    steps = [
        ("", rb"Ctrl-D to quit\r\nvelta> ", "a banner and a prompt"),
        ("1 + 2\r", rb"\r\n3\r\nvelta> ", "a line evaluated"),
        ("4 +", rb"4 \+", "typed keys show"),
        ("\x03", rb"\r\nvelta> ", "Ctrl-C drops the line and prompts again"),
        # A Ctrl-C on the heels of keys lands while readline takes them.
        ("5 +\x03", rb"\r\nvelta> ", "Ctrl-C amid keys drops the line too"),
        ("\x1b[A\r", rb"1 \+ 2\r\n3\r\nvelta> ", "the up arrow brings back the last line"),
        ("9 9\x04\x156 * 7\r", rb"6 \* 7\r\n42\r\nvelta> ", "Ctrl-D in a line evaluates nothing"),
    ]
    for keys, pattern, what in steps:
        t.type(keys)
        start = len(t.seen)
        if not t.read(time.monotonic() + STEP, lambda: re.search(pattern, t.seen[start:])):
            problems.append(f"{what}: the terminal shows {t.seen[start:]!r}")
            break
    t.type("\x04")  # Ctrl-D on an empty line: the end
    status = t.finish()
    if status is None:
        problems.append(f"still running {STEP} s after Ctrl-D on an empty line")
    elif status != 0:
        problems.append(f"status {status}, want the host's 0")
    for bad in (b"Traceback", b"^[[A", b"KeyboardInterrupt", b"9 9\r\n"):
        if bad in t.seen:
            problems.append(f"the terminal shows {bad!r}")
    return report("terminal", problems, ("the terminal", t.seen.decode("utf-8", "replace")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("conduct", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    return closing([piped(args.conduct), on_terminal(args.conduct)])


if __name__ == "__main__":
    sys.exit(main())
