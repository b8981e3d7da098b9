#!/usr/bin/env python3
"""Conducts a REPL in harborstub through LLDB, as a language's debugger does.

Lays out the host with the example runtime in one of its run-path
directories, starts it under LLDB, and stops it in the REPL entry. Each line
read from standard input is then evaluated by the runtime inside the stopped
host, and its value (or the runtime's error) printed on a line of its own; a
prompt is shown only when standard input is a terminal. At the end of input
LLDB releases the host, and this exits with the host's exit status.

    conduct.py --host HARBORSTUB --runtime libveltaCore.dylib [--lldb LLDB]
"""
import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading

LABEL = "_TF10harborstub9repl_mainFT_Si"
RUN_PATH = "Velta/macosx"  # the last entry of the host's run-path list
WAIT = 60  # seconds LLDB may take for one step


class Lldb:
    """LLDB on pipes, one command at a time: after each command it runs a
    shell `echo` of a marker, so the command's output ends where the marker
    appears."""

    def __init__(self, lldb, host):
        self.p = subprocess.Popen([lldb, "--no-use-colors", "-x", host], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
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
        self.send(f"platform shell echo '{marker}'")
        lines = self.until("^" + re.escape(marker) + "$")[:-1]
        return [x for x in lines if not x.startswith("(lldb) ")]


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def value(lines):
    """What the runtime returned, from LLDB's summary of a const char *."""
    for line in lines:
        m = re.search(r'^\(const char \*\) \$\d+ = 0x[0-9a-f]+ "(.*)"$', line)
        if m:
            return m.group(1).encode("latin-1", "backslashreplace").decode("unicode_escape")
    errors = [x for x in lines if x.startswith("error:")]
    return "error: the runtime could not be called (" + (" ".join(errors) or "no answer") + ")"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--lldb", default="lldb-14")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as root:
        host = os.path.join(root, "harborstub")
        shutil.copy2(args.host, host)
        os.makedirs(os.path.join(root, RUN_PATH))
        shutil.copy2(args.runtime, os.path.join(root, RUN_PATH, "libveltaCore.dylib"))
        output = os.path.join(root, "host-output")

        lldb = Lldb(args.lldb, host)
        lldb.run(f"breakpoint set -n {LABEL}")
        lldb.send(f"process launch -i /dev/null -o {output} -e {output}")
        lldb.until(r"stop reason = breakpoint|exited with status")
        prompt = sys.stdin.isatty()
        while True:
            if prompt:
                print("velta> ", end="", flush=True)
            line = sys.stdin.readline()
            if not line:
                break
            line = line.rstrip("\r\n")
            if line.strip():
                print(value(lldb.run(f"expr -- (const char *)velta_repl_eval({c_string(line)})")), flush=True)
        if prompt:
            print()
        lldb.run("breakpoint delete -f")
        lldb.send("continue")
        end = lldb.until(r"exited with status = \d+")[-1]
        lldb.send("quit")
        lldb.p.wait(timeout=WAIT)
        if os.path.getsize(output):
            sys.stderr.write(open(output).read())
        return int(re.search(r"exited with status = (\d+)", end).group(1))


if __name__ == "__main__":
    sys.exit(main())
