#!/usr/bin/env python3
"""Conducts a REPL in harborstub through LLDB, as a language's debugger does.

Lays out the host with the example runtime in one of its run-path
directories, starts it under LLDB, and stops it in the REPL entry. Each line
read from standard input is then evaluated by the runtime inside the stopped
host, and its value (or the runtime's error) printed on a line of its own.
A line reaches the runtime exactly as typed: its bytes are written into the
host's memory and the runtime is called with their address, so nothing in
it is ever read by LLDB's expression parser. On a terminal there is a
prompt, line editing and history (readline), and Ctrl-C drops the line. At
the end of input (Ctrl-D) LLDB releases the host, and this exits with the
host's exit status, or 1 when input came from a pipe or file and a line
failed. Values go to standard output, errors to standard error.

    conduct.py --host HARBORSTUB --runtime libveltaCore.dylib [--lldb LLDB]
"""
import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

LABEL = "_TF10harborstub9repl_mainFT_Si"
RUN_PATH = "Velta/macosx"  # the last entry of the host's run-path list
WAIT = 60  # seconds LLDB may take for one step


class Lldb:
    """LLDB on pipes, one command at a time: after each command it runs an
    `echo` of a marker in /bin/sh (not the user's shell, whose start-up may
    print), so the command's output ends where the marker appears. It runs
    in the directory `root`, and every file it is told of is named relative
    to it: a path holding a space, a quote or a backtick (which LLDB would
    evaluate) never goes into a command."""

    def __init__(self, lldb, root, host):
        # In a session of its own: Ctrl-C at the terminal is the REPL's, not LLDB's.
        self.p = subprocess.Popen([lldb, "--no-use-colors", "-x", host], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1,
                                  encoding="utf-8", errors="surrogateescape", cwd=root,
                                  start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.count = 0

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def until(self, pattern):
        """Lines up to and including the first that matches."""
        got = []
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                raise RuntimeError("LLDB ended early:\n" + "\n".join(got))
            got.append(line)
            if re.search(pattern, line):
                return got

    def send(self, command):
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()

    def run(self, command):
        """The output of one command, without LLDB's echo of commands."""
        self.count += 1
        marker = f"@@done {self.count}@@"
        self.send(command)
        self.send(f"platform shell -s /bin/sh -- echo '{marker}'")
        lines = self.until("^" + re.escape(marker) + "$")[:-1]
        return [x for x in lines if not x.startswith("(lldb) ")]


class Line:
    """A buffer in the host for the line: the line's bytes go in through a
    file ("line" in LLDB's directory), and only its address goes into an
    expression."""

    def __init__(self, lldb, root):
        self.lldb = lldb
        self.path = os.path.join(root, "line")
        self.address = None
        self.size = 0

    def place(self, line):
        data = line.encode("utf-8", "surrogateescape") + b"\0"
        if len(data) > self.size:
            if self.address:
                self.lldb.run(f"expr -- (void)free((void *){self.address:#x})")
            self.size = max(4096, 2 * len(data))
            out = self.lldb.run(f"expr -- (unsigned long)malloc({self.size})")
            # (The value's own line, wherever it stands among what was printed.)
            found = [m for m in (re.search(r"^\(unsigned long\) \$\d+ = (\d+)$", x) for x in out) if m]
            if not found or int(found[-1].group(1)) == 0:
                raise RuntimeError("LLDB could not allocate in the host:\n" + "\n".join(out))
            self.address = int(found[-1].group(1))
        with open(self.path, "wb") as f:
            f.write(data)
        self.lldb.run(f"memory write --infile line {self.address:#x}")
        return self.address


def notice_interrupts(handled):
    """Python runs a signal's handler when the select() of its readline loop
    is interrupted, so a Ctrl-C that lands while readline takes a key would
    wait for the next key. A thread that sees the signal arrive interrupts
    that select() with a harmless signal until the handler has run."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    signal.set_wakeup_fd(w)  # each signal's number, written as it arrives
    signal.signal(signal.SIGUSR1, lambda signum, frame: None)
    main = threading.main_thread().ident

    def nudge():
        while True:
            if signal.SIGINT in os.read(r, 64):
                while not handled.wait(0.02):
                    signal.pthread_kill(main, signal.SIGUSR1)
                handled.clear()

    threading.Thread(target=nudge, daemon=True).start()


def read_lines(interactive):
    """The lines to evaluate: typed at a terminal (prompt, editing, history;
    Ctrl-C drops the line), or read from a pipe or file. Bytes that are not
    UTF-8 are kept as they are (surrogate escapes), to reach the runtime."""
    if not interactive:
        for raw in sys.stdin.buffer:
            yield raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
        return
    sys.stdin.reconfigure(errors="surrogateescape")
    try:
        import readline  # noqa: F401  (input() edits lines and keeps history)
    except ImportError:
        pass
    # Ctrl-C drops the line being typed; while a line is evaluated it waits
    # for the answer rather than leave LLDB in the middle of a command.
    state = {"reading": False}
    handled = threading.Event()

    def on_interrupt(signum, frame):
        handled.set()
        if state["reading"]:
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_interrupt)
    notice_interrupts(handled)
    print("velta arithmetic in harborstub, through LLDB; Ctrl-D to quit", flush=True)
    while True:
        try:
            # (The flag is up only inside this try: the handler's exception
            # always lands in the except below.)
            state["reading"] = True
            try:
                line = input("velta> ")
            finally:
                state["reading"] = False
        except KeyboardInterrupt:
            print("^C", flush=True)  # the line is dropped, as a shell shows it; a new prompt
            continue
        except EOFError:
            print(flush=True)
            return
        yield line


C_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"0": b"\0", b"a": b"\a", b"b": b"\b", b"f": b"\f",
             b"v": b"\v", b"e": b"\x1b", b'"': b'"', b"\\": b"\\", b"'": b"'"}


def unescape(text):
    """The bytes of a string as LLDB shows it: UTF-8 as is, other bytes and
    controls as C escapes."""
    raw = text.encode("utf-8", "surrogateescape")
    return re.sub(rb"\\(x[0-9a-fA-F]{2}|.)",
                  lambda m: bytes([int(m.group(1)[1:], 16)]) if m.group(1)[:1] == b"x" and len(m.group(1)) == 3
                  else C_ESCAPES.get(m.group(1), m.group(0)), raw)


def value(lines):
    """What the runtime returned, from LLDB's summary of a const char *."""
    for line in lines:
        m = re.search(r'^\(const char \*\) \$\d+ = 0x[0-9a-f]+ "(.*)"$', line)
        if m:
            return unescape(m.group(1)).decode("utf-8", "backslashreplace")
    errors = [x for x in lines if x.startswith("error:")]
    return "error: the runtime could not be called (" + (" ".join(errors) or "no answer") + ")"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--lldb", default="lldb-14")
    args = ap.parse_args()
    interactive = sys.stdin.isatty()
    with tempfile.TemporaryDirectory() as root:
        host = os.path.join(root, "harborstub")
        shutil.copy2(args.host, host)
        os.makedirs(os.path.join(root, RUN_PATH))
        shutil.copy2(args.runtime, os.path.join(root, RUN_PATH, "libveltaCore.dylib"))

        lldb = Lldb(args.lldb, root, "./harborstub")
        lldb.run(f"breakpoint set -n {LABEL}")
        lldb.send("process launch -i /dev/null -o host-output -e host-output")
        lldb.until(r"stop reason = breakpoint|exited with status")
        buffer = Line(lldb, root)
        failed = False
        for line in read_lines(interactive):
            if line.strip():
                address = buffer.place(line)
                answer = value(lldb.run(f"expr -- (const char *)velta_repl_eval((const char *){address:#x})"))
                failed = failed or answer.startswith("error:")
                print(answer, file=sys.stderr if answer.startswith("error:") else sys.stdout, flush=True)
        lldb.run("breakpoint delete -f")
        lldb.send("continue")
        end = lldb.until(r"exited with status = \d+")[-1]
        lldb.send("quit")
        lldb.p.wait(timeout=WAIT)
        output = os.path.join(root, "host-output")
        if os.path.getsize(output):
            sys.stderr.write(open(output, errors="backslashreplace").read())
        status = int(re.search(r"exited with status = (\d+)", end).group(1))
        # A script that fed lines learns that one failed.
        return status if status or interactive or not failed else 1


if __name__ == "__main__":
    sys.exit(main())
