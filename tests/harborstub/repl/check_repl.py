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
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import closing, report  # noqa: E402

STEP = 30  # seconds any one step may take; the whole stays within ctest's limit
LONG = "+".join(["1"] * 5000)  # 9,999 bytes, each of them needed for the value

# (line as bytes, what the runtime answers, or None for a blank line that
# is skipped); errors go to standard error, values to standard output.
SESSION = [
    (b"1 + 2", "3"),
    (b"_ * 10", "30"),
    (b"", None),
    (b"-(4 - 10) / 4", "1"),
    (b"7 / 0", "error: division by zero at column 6"),
    (b"_ + 1", "2"),  # an error leaves `_` as it was
    (b"2 * (3", "error: expected ')' at column 7"),
    (b'say "hi"', "error: unexpected character 's' at column 1"),
    (b"9223372036854775807 + 1", "error: overflow at column 24"),
    # What a debugger's expression parser would expand or stumble on: each
    # reaches the runtime as typed, so its column is where it stands.
    (b"`40+2`", "error: unexpected character '`' at column 1"),
    (b"1 + `(int)getpid()`", "error: unexpected character '`' at column 5"),
    (b"$(id)", "error: unexpected character '$' at column 1"),
    (b"2 * 3 ${HOME}", "error: unexpected character '$' at column 7"),
    (b'"\\" + 1', "error: unexpected character '\"' at column 1"),
    (b"1 \\ 2", "error: unexpected character '\\' at column 3"),
    (b"1 + 2 %s%n", "error: unexpected character '%' at column 7"),
    (b"3 \\n 4", "error: unexpected character '\\' at column 3"),
    # Beyond ASCII: a character named whole, its column counted in
    # characters; a byte that is no UTF-8 named by its value.
    ("é".encode(), "error: unexpected character 'é' at column 1"),
    ("2 × 3".encode(), "error: unexpected character '×' at column 3"),
    (b"1 + \xff", "error: unexpected byte 0xff at column 5"),
    (b"\x01", "error: unexpected byte 0x01 at column 1"),
    (LONG.encode(), "5000"),
    (b"_", "5000"),
]

# The shell a user may have, which prints on every start: LLDB's commands
# must not depend on it.
NOISY_SHELL = "#!/bin/sh\necho 'warning: this shell talks' >&2\necho 'warning: on both streams'\nexec /bin/sh \"$@\"\n"


def piped(conduct):
    lines = b"".join(line + b"\n" for line, _ in SESSION)
    want_out = "".join(out + "\n" for _, out in SESSION if out is not None and not out.startswith("error:"))
    want_err = "".join(out + "\n" for _, out in SESSION if out is not None and out.startswith("error:"))
    problems = []
    # Under a temporary directory whose name LLDB would split or evaluate,
    # with a shell that talks, in a UTF-8 locale.
    with tempfile.TemporaryDirectory(prefix="repl `echo x` \"q\" ") as tmp:
        shell = os.path.join(tmp, "noisy-sh")
        with open(shell, "w") as f:
            f.write(NOISY_SHELL)
        os.chmod(shell, 0o755)
        env = dict(os.environ, TMPDIR=tmp, SHELL=shell, LC_ALL="C.UTF-8")
        try:
            p = subprocess.run(conduct, input=lines, capture_output=True, timeout=STEP * 4, env=env)
        except subprocess.TimeoutExpired as e:
            return report("piped", [f"no end in {STEP * 4} s; it answered {e.stdout!r}"])
    # A line failed: a script must see it in the status.
    if p.returncode != 1:
        problems.append(f"status {p.returncode}, want 1: lines failed")
    for stream, got, want in (("stdout", p.stdout, want_out), ("stderr", p.stderr, want_err)):
        got = got.decode("utf-8", "backslashreplace")
        if got != want:
            got_lines, wanted = got.splitlines(), want.splitlines()
            for i, (g, w) in enumerate(zip(got_lines, wanted)):
                if g != w:
                    problems.append(f"{stream} line {i + 1}: {g[:80]!r}, want {w[:80]!r}")
            if len(got_lines) != len(wanted):
                problems.append(f"{stream}: {len(got_lines)} lines, want {len(wanted)}: {got[-300:]!r}")
    # Every line a value: the host's status.
    try:
        p = subprocess.run(conduct, input=b"1 + 2\n_ * 2\n", capture_output=True, timeout=STEP * 2)
        if p.returncode != 0 or p.stdout != b"3\n6\n" or p.stderr:
            problems.append(f"all good: status {p.returncode}, stdout {p.stdout!r}, stderr {p.stderr!r}")
    except subprocess.TimeoutExpired:
        problems.append(f"all good: no end in {STEP * 2} s")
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
        ("\x03", rb"\^C\r\nvelta> ", "Ctrl-C drops the line, shows ^C and prompts again"),
        # A Ctrl-C on the heels of keys lands while readline takes them.
        ("5 +\x03", rb"\^C\r\nvelta> ", "Ctrl-C amid keys drops the line too"),
        ("\x1b[A\r", rb"1 \+ 2\r\n3\r\nvelta> ", "the up arrow brings back the last line"),
        ("9 9\x04\x156 * 7\r", rb"6 \* 7\r\n42\r\nvelta> ", "Ctrl-D in a line evaluates nothing"),
        ("1 +\r", rb"\r\nerror: unexpected end of line at column 4\r\nvelta> ", "an error shows"),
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
