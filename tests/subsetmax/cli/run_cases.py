#!/usr/bin/env python3
"""Runs one case table against a subsetmax binary and reports every mismatch."""
import argparse
import os
import re
import resource
import select
import signal
import shlex
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import TABLES  # noqa: E402

# Modes every edge case must agree in.
EDGE_MODES = [[], ["--exhaustive"]]


def short(value, limit=200):
    """A value's repr, elided past `limit` characters, for a failure report."""
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + f"... ({len(value)} in all)"


def run(cmd, stdin, how):
    """Runs one case as `how` says: where standard output goes ("full",
    "closed", "broken_pipe", or a "small_file" that may not grow past 4 KiB:
    what it holds after the run is the case's stdout),
    an address-space limit in KiB, a terminal, or "then_cat": from a file,
    followed by cat reading on from where the program left it."""
    if how.get("tty"):
        return run_tty(cmd, stdin, how.get("interrupt_when"), how.get("tty") == "typed")
    if how.get("then_cat"):
        with tempfile.NamedTemporaryFile() as f:
            f.write(stdin.encode("latin-1"))
            f.flush()
            f.seek(0)
            p = subprocess.run(["sh", "-c", '"$@"; status=$?; cat; exit $status', "sh"] + cmd, stdin=f,
                               capture_output=True, timeout=120)
        return p.returncode, p.stdout, p.stderr
    out = subprocess.PIPE
    pre = None
    target = how.get("stdout")
    small = None
    if target == "small_file":
        # A file that already holds `held`, opened as the shell's > (new),
        # >> (append) or 1<> (rw) would open it.
        small = tempfile.NamedTemporaryFile()
        small.write(how.get("held", "").encode("latin-1"))
        small.flush()
        mode = how.get("open", "new")
        flags = {"new": os.O_WRONLY | os.O_TRUNC, "append": os.O_WRONLY | os.O_APPEND, "rw": os.O_RDWR}[mode]
        out = os.open(small.name, flags)
        ignore_xfsz = how.get("xfsz", "ignored") == "ignored"

        def pre():  # writes past 4 KiB fail with EFBIG, as on a full disk
            if ignore_xfsz:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    elif target == "full":
        out = open("/dev/full", "wb")
    elif target == "closed":
        pre = lambda: os.close(1)  # noqa: E731
    elif target == "broken_pipe":
        reader, writer = os.pipe()
        os.close(reader)
        out = writer
    if "as_limit" in how:
        limit = how["as_limit"] * 1024
        pre = lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))  # noqa: E731
    p = subprocess.run(cmd, input=stdin.encode("latin-1"), stdout=out, stderr=subprocess.PIPE,
                       timeout=120, preexec_fn=pre, env=dict(os.environ, **how.get("env", {})))
    if target == "broken_pipe":
        os.close(out)
    elif target == "full":
        out.close()
    elif small:
        os.close(out)
        small.seek(0)
        written = small.read()
        small.close()
        return p.returncode, written, p.stderr
    return p.returncode, p.stdout or b"", p.stderr


def sweep_limits(cmd, lo, hi, step):
    """Runs cmd under each address-space limit from lo to hi KiB, on one
    CPU and on all: wherever one CPU succeeds, all must give the same.
    Returns the problems, and whether the sweep saw one CPU both fail and
    succeed (so it brackets the least memory the program needs)."""
    one_cpu = {min(os.sched_getaffinity(0))}
    problems, seen = [], set()
    for limit in range(lo, hi + 1, step):
        outcomes = []
        for cpus in (one_cpu, None):
            def pre(limit=limit * 1024, cpus=cpus):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
                if cpus:
                    os.sched_setaffinity(0, cpus)
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, preexec_fn=pre)
            outcomes.append((p.returncode, p.stdout, p.stderr))
        seen.add(outcomes[0][0] == 0)
        if outcomes[0][0] == 0 and outcomes[1] != outcomes[0]:
            problems.append(f"at {limit} KiB one CPU gives {outcomes[0]!r:.120}, all CPUs {outcomes[1]!r:.120}")
    return problems, seen == {True, False}


def run_tty(cmd, stdin, interrupt_when, typed=False):
    """Runs cmd with a terminal for its output (through script), which prints
    both streams, and its input read from the file `stdin`, or typed at the
    terminal once the program has said its first line, then Ctrl-D.
    interrupt_when, (text, times): Ctrl-C is typed once the terminal has
    shown text that many times. Each wait ends after 120 s, or when the
    program does; none rests on how fast the program gets there."""
    line = " ".join(shlex.quote(c) for c in cmd) + ("" if typed else " < " + shlex.quote(stdin))
    p = subprocess.Popen(["script", "-qefc", line, "/dev/null"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    shown = b""

    def wait_for(text, times):
        nonlocal shown
        deadline = time.monotonic() + 120
        while shown.count(text) < times and time.monotonic() < deadline:
            if select.select([p.stdout], [], [], 1)[0]:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    return
                shown += chunk

    def type_keys(keys):
        try:
            p.stdin.write(keys)
            p.stdin.flush()
        except BrokenPipeError:  # (it has ended: what it showed says why)
            pass

    if typed:
        wait_for(b"\n", 1)
        type_keys(open(stdin, "rb").read() + b"\x04")
    if interrupt_when:
        wait_for(*interrupt_when)
        type_keys(b"\x03")
    try:
        out, err = p.communicate(timeout=120)
    except BrokenPipeError:
        out, err = p.stdout.read(), p.stderr.read()
        p.wait()
    return p.returncode, (shown + out).replace(b"\r\n", b"\n"), err


def run_open(cmd, stdin, wait=60):
    """Writes stdin but keeps the pipe open until the program has exited."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(stdin.encode("latin-1"))
    p.stdin.flush()
    try:
        p.wait(timeout=wait)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        p.stdin.close()
        return None, b"", f"no answer within {wait} s while the pipe stayed open".encode()
    p.stdin.close()
    return p.returncode, p.stdout.read(), p.stderr.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--table", required=True, choices=sorted(TABLES))
    ap.add_argument("--emulator", default="", help="command that runs the program, if any")
    ap.add_argument("--crlf", action="store_true", help="the platform ends lines with CRLF")
    ap.add_argument("--sanitized", action="store_true", help="the program runs under the sanitizers")
    ap.add_argument("--kernel", help="force this kernel (SUBSETMAX_KERNEL) in every row; skip (status 77) "
                                     "where the processor does not run it")
    ap.add_argument("--expect-kernel", help="the kernel the program must choose by itself (on an emulated CPU)")
    args = ap.parse_args()

    prefix = args.emulator.split() if args.emulator else []
    if args.expect_kernel:
        p = subprocess.run(prefix + [args.exe, "--version"], capture_output=True, timeout=120)
        said = p.stdout.decode("utf-8", "replace")
        if f"\nKernel: {args.expect_kernel};" not in said.replace("\r\n", "\n"):
            print(f"FAIL the program should choose {args.expect_kernel}; it says: {said!r}")
            return 1
        # A kernel the processor lacks, forced, is refused as such.
        p = subprocess.run(prefix + [args.exe], input=b"1 5 7", capture_output=True, timeout=120,
                           env=dict(os.environ, SUBSETMAX_KERNEL="avx512"))
        refusal = p.stderr.decode("utf-8", "replace")
        if p.returncode != 2 or not re.match(r"subsetmax: SUBSETMAX_KERNEL=avx512: this processor does not run "
                                             rf"that kernel; it runs: {re.escape(args.expect_kernel)}, ", refusal):
            print(f"FAIL avx512 forced: status {p.returncode}, {refusal!r}")
            return 1
    if args.kernel:
        os.environ["SUBSETMAX_KERNEL"] = args.kernel
        # The kernel forced must be the one that reads.
        p = subprocess.run(prefix + [args.exe, "--version"], capture_output=True, timeout=120)
        said = p.stdout.decode("utf-8", "replace")
        if "this processor does not run that kernel" in said:
            print(f"SKIP this processor does not run the kernel {args.kernel}")
            return 77
        if f"Kernel: {args.kernel} (as SUBSETMAX_KERNEL names)" not in said:
            print(f"FAIL forced to {args.kernel}, the program says: {said!r}")
            return 1
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        for row in TABLES[args.table]:
            name, argv, stdin, want_out, want_status, err_pattern = row[:6]
            how = row[6] if len(row) > 6 else {}
            platform = "windows" if args.crlf else "native"
            if how.get("only", platform) != platform:
                continue
            limited = "as_limit" in how or "as_limit_sweep" in how
            if prefix and (limited or how.get("tty")):
                continue  # a limit or a terminal would be the emulator's
            if args.sanitized and limited:
                continue  # the sanitizers reserve more address space than any limit
            modes = EDGE_MODES if args.table == "edge" else [[]]
            for mode in modes:
                count += 1
                path = os.path.join(tmp, how.get("file_name", name + ".txt"))
                if "{file}" in argv or how.get("tty"):
                    with open(path, "wb") as f:
                        f.write(stdin.encode("latin-1"))
                cmd = prefix + [args.exe] + mode + [a.replace("{file}", path).replace("{dir}", tmp) for a in argv]
                if "as_limit_sweep" in how:
                    problems, bracketed = sweep_limits(cmd, *how["as_limit_sweep"])
                    if not bracketed:
                        problems.append(f"the limits {how['as_limit_sweep']} do not bracket what one CPU needs")
                    status, out, err = run(cmd, "", {})
                elif args.table == "stream":
                    status, out, err = run_open(cmd, stdin)
                elif how.get("tty"):
                    status, out, err = run(cmd, path, how)
                else:
                    status, out, err = run(cmd, "" if "{file}" in argv else stdin, how)
                if "as_limit_sweep" not in how:
                    problems = []
                if status != want_status:
                    problems.append(f"status {status}, want {want_status}")
                if how.get("tty"):  # both streams, as the terminal shows them
                    shown = out.decode("utf-8", "replace")
                    if not re.search(want_out, shown):
                        problems.append(f"terminal shows {shown!r}, want {want_out!r}")
                elif want_out is None:
                    if not out:
                        problems.append("stdout is empty")
                    for pattern in how.get("stdout_has", []):
                        if not re.search(pattern, out.decode("utf-8", "replace")):
                            problems.append(f"stdout does not say {pattern!r}: {short(out)}")
                else:
                    want = want_out.replace("\n", "\r\n") if args.crlf else want_out
                    if out != want.encode():
                        problems.append(f"stdout {short(out)}, want {short(want.encode())}")
                text = err.decode("utf-8", "replace")
                if err_pattern is None:
                    if text:
                        problems.append(f"stderr {text!r}, want nothing")
                elif not re.search(err_pattern, text):
                    problems.append(f"stderr {text!r} does not match {err_pattern!r}")
                if problems:
                    failures += 1
                    print(f"FAIL {name} {' '.join(mode + argv)}")
                    print(f"  input: {short(stdin)}")
                    for p in problems:
                        print(f"  {p}")
    print(f"{count - failures} passed, {failures} failed")
    if count == 0:
        print("FAIL no row of this table runs on this build")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
