#!/usr/bin/env python3
"""Runs the Linux host where it cannot take its directory for granted, or
where a run-path directory holds more than the runtime. In each scenario the
host must exit 0 silently, and the runtime must be loaded from exactly the
directory the run-path list names (or not at all), never a system library
from there. Exit 77: the scenario cannot run here (said why)."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import closing, identity, marked, plant_unloadable, report  # noqa: E402

RUNTIME = "libveltaCore.dylib"
SKIP = 77


def place(exe, runtime, bindir, runtime_dir="Velta/macosx"):
    os.makedirs(os.path.join(bindir, runtime_dir), exist_ok=True)
    shutil.copy2(exe, os.path.join(bindir, "harborstub"))
    want = os.path.join(bindir, runtime_dir, RUNTIME)
    shutil.copy2(runtime, want)
    return want


def run(argv, mark, timeout=60, **kw):
    """Runs the host; returns how it ended and the files its runtime was
    loaded from, as common.identity names them."""
    env = dict(os.environ, HARBOR_RUNTIME_MARK=mark, ASAN_OPTIONS="detect_leaks=0")
    p = subprocess.run(argv, capture_output=True, timeout=timeout, env=env, **kw)
    return p, marked(mark)


def expect(p, loaded, want):
    problems = []
    if p.returncode != 0 or p.stdout or p.stderr:
        problems.append(f"status {p.returncode}, output {p.stdout + p.stderr!r}; want 0 and nothing")
    if loaded != ([identity(want)] if want else []):
        problems.append(f"runtime loaded from the files {loaded}, want {want} ({identity(want) if want else ''})")
    return problems


def deep_tree(exe, runtime, root):
    """A tree deeper than PATH_MAX: started by a relative name from inside."""
    parts = ["d" * 200] * 25  # 5,000 bytes and more
    fd = os.open(root, os.O_RDONLY)
    for part in parts:  # (each step relative: the whole path is too long to name)
        os.mkdir(part, dir_fd=fd)
        nxt = os.open(part, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.fchdir(fd)
    try:
        os.makedirs("Velta/macosx")
        shutil.copy2(exe, "harborstub")
        shutil.copy2(runtime, "Velta/macosx/" + RUNTIME)
        mark = os.path.join(root, "mark")
        p, loaded = run(["./harborstub"], mark)
        want = identity("Velta/macosx/" + RUNTIME)
    finally:
        os.chdir(root)
        os.close(fd)
    problems = []
    if p.returncode != 0 or p.stdout or p.stderr:
        problems.append(f"status {p.returncode}, output {p.stdout + p.stderr!r}; want 0 and nothing")
    if loaded != [want]:
        problems.append(f"runtime loaded from the files {loaded}, want the one in Velta/macosx beside the host ({want})")
    return problems


def no_proc(exe, runtime, root):
    """A mount namespace without /proc, as in a chroot or a small container."""
    want = place(exe, runtime, os.path.join(root, "bin"))
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "umount -l /proc"], capture_output=True)
    if probe.returncode != 0:
        print(f"skipped: cannot unmount /proc in a mount namespace here: {probe.stderr.decode().strip()}")
        sys.exit(SKIP)
    host = os.path.join(root, "bin", "harborstub")
    p, loaded = run(["unshare", "-m", "sh", "-c", 'umount -l /proc && test ! -e /proc/self && exec "$0"', host],
                    os.path.join(root, "mark"))
    return expect(p, loaded, want)


def planted_system_libraries(exe, runtime, root):
    """Files named like the C library and zlib beside the runtime: the
    loader must take the system's, as the absolute names do on macOS."""
    bindir = os.path.join(root, "bin")
    want = place(exe, runtime, bindir)
    for name in ("libc.so.6", "libz.so.1", "libpanel.so.6", "libtinfo.so.6"):
        with open(os.path.join(bindir, "Velta/macosx", name), "w") as f:
            f.write("not a library\n")
    p, loaded = run([os.path.join(bindir, "harborstub")], os.path.join(root, "mark"))
    return expect(p, loaded, want)


def dollar_directories(exe, runtime, root):
    """Directories named with what the loader would expand: the runtime
    beside the host is still the one loaded; with a decoy where the
    expansion would lead, none other."""
    problems = []
    for i, name in enumerate(["$ORIGIN", "${ORIGIN}", "$LIB", "$PLATFORM"]):
        base = os.path.join(root, str(i))
        bindir = os.path.join(base, name, "bin")
        want = place(exe, runtime, bindir)
        # A decoy runtime where "$ORIGIN" expanded (to bindir) would lead.
        place(exe, runtime, os.path.join(bindir, "bin"))
        os.remove(os.path.join(bindir, "bin", "harborstub"))
        mark = os.path.join(base, "mark")
        p, loaded = run([os.path.join(bindir, "harborstub")], mark)
        problems += [f"{name}: {x}" for x in expect(p, loaded, want)]
    return problems


def unloadable_candidates(exe, runtime, root):
    """A junk file, a directory or a FIFO named like the runtime in the
    fourth run-path directory: the fifth one's runtime loads, at once, in a
    plain tree and in one whose path the loader would expand."""
    problems = []
    for i, (kind, top) in enumerate((k, t) for k in ("junk", "directory", "fifo") for t in ("plain", "$ORIGIN")):
        bindir = os.path.join(root, str(i), top, "bin")
        want = place(exe, runtime, bindir)
        plant_unloadable(bindir, {4: kind})
        try:
            p, loaded = run([os.path.join(bindir, "harborstub")], os.path.join(root, str(i), "mark"), timeout=10)
        except subprocess.TimeoutExpired:
            problems.append(f"{kind} in a {top} tree: the host still waits after 10 s")
            continue
        problems += [f"{kind} in a {top} tree: {x}" for x in expect(p, loaded, want)]
    return problems


def children(pid):
    """The processes `pid` started."""
    kids = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            kids += [int(k) for k in f.read().split()]
    return kids


def swapped_for_a_fifo(exe, runtime, root):
    """The runtime is swapped for a FIFO after the host opened it to check
    it, before the loader opens it (strace holds the check's open until the
    swap is done): the file checked is the one loaded, at once, and the
    FIFO is never opened."""
    if not shutil.which("strace"):
        print("skipped: strace is not installed")
        sys.exit(SKIP)
    bindir = os.path.join(root, "bin")
    want = place(exe, runtime, bindir)
    checked = identity(want)
    fifo = os.path.join(bindir, "Velta/macosx", "swap")
    os.mkfifo(fifo)
    mark = os.path.join(root, "mark")
    env = dict(os.environ, HARBOR_RUNTIME_MARK=mark, ASAN_OPTIONS="detect_leaks=0")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-P", want, "-e", "trace=openat",
                               "-e", "inject=openat:delay_exit=3000000:when=1", os.path.join(bindir, "harborstub")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, start_new_session=True)
    problems = []
    try:
        # Once the host holds the runtime open (its check), the swap.
        deadline = time.monotonic() + 30
        opened = False
        while not opened and time.monotonic() < deadline and tracer.poll() is None:
            for host in children(tracer.pid):
                try:
                    fds = [os.readlink(f"/proc/{host}/fd/{fd}") for fd in os.listdir(f"/proc/{host}/fd")]
                except OSError:
                    continue
                opened = want in fds
            time.sleep(0.01)
        if not opened:
            return ["the host never opened the runtime to check it"]
        os.rename(fifo, want)
        out, err = tracer.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(tracer.pid, signal.SIGKILL)  # the host too, which holds the pipes
        tracer.communicate()
        return ["the host still waits 30 s after the runtime was swapped for a FIFO"]
    if tracer.returncode != 0 or out or err:
        problems.append(f"status {tracer.returncode}, output {out + err!r}; want 0 and nothing")
    if marked(mark) != [checked]:
        problems.append(f"runtime loaded from the files {marked(mark)}, want the one checked ({checked})")
    return problems


SCENARIOS = {f.__name__: f for f in (deep_tree, no_proc, planted_system_libraries, dollar_directories,
                                     unloadable_candidates, swapped_for_a_fifo)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as root:
        problems = SCENARIOS[args.scenario](os.path.abspath(args.exe), os.path.abspath(args.runtime), root)
        if args.scenario == "deep_tree":  # TemporaryDirectory cannot remove what it cannot name
            subprocess.run(["rm", "-rf", root])
            os.makedirs(root, exist_ok=True)
    return closing([report(args.scenario, problems)])


if __name__ == "__main__":
    sys.exit(main())
