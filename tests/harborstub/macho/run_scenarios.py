#!/usr/bin/env python3
"""Runs the macOS image of harborstub in the loader harness (macho_run), one
scenario of the table at a time: the clock's script, the timebase query's
answer, where runtimes lie, the slide, and what must happen. The harness runs
the image's slice for its own CPU: natively, or under an emulator (qemu's
user mode, --emulator) for arm64. The debugger scenarios stop on the REPL
entry's label in the running image: gdb by address, LLDB by name (through
qemu's gdb stub)."""
import argparse
import os
import re
import shlex
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "image"))
from common import LABEL, closing, lay_out, plant_unloadable, report, runtime_path  # noqa: E402
from macho_check import Image, slices  # noqa: E402

DLOPEN = 'dlopen "@rpath/libveltaCore.dylib" 1'
SKIPPED = 77  # the tests' SKIP_RETURN_CODE

# name: (durations in ticks, timebase "status,numer,denom", runtime entries,
#        slide, entry calls wanted, runtime entry wanted to load or None)
SCENARIOS = {
    "all_prompt": ([], "0,1,1", [], 0, 3, None),
    "slow_second_call": ([1, 200000], "0,1,1", [], 0, 5, None),
    "just_under_limit_is_prompt": ([99999, 99999, 99999], "0,1,1", [], 0, 3, None),
    "at_limit_is_slow": ([100000], "0,1,1", [], 0, 4, None),
    # 125/3, as on some Macs: 2399 ticks are 99,958 ns, 2400 are 100,000.
    "ratio_under_limit": ([2399, 2399, 2399], "0,125,3", [], 0, 3, None),
    "ratio_at_limit": ([1, 2400], "0,125,3", [], 0, 5, None),
    # A query that fails, or a fraction that cannot be used, means 1/1: with
    # 7/1, 99,999 ticks would be slow; with 0/1 every call prompt.
    "failed_timebase_query": ([99999], "5,7,1", [], 0, 3, None),
    "zero_numerator": ([100000], "0,0,1", [], 0, 4, None),
    "zero_denominator": ([100000], "0,1,0", [], 0, 4, None),
    # 2^33 ticks at 2^31 ns each: the product wraps to 0 in 64 bits; slow.
    "wrapping_product_is_slow": ([0, 2 ** 33, 0, 0, 0], "0,2147483648,1", [], 0, 5, None),
    "runtime_in_first_and_fifth": ([], "0,1,1", [1, 5], 0, 3, 1),
    "runtime_in_fifth_alone": ([], "0,1,1", [5], 0, 3, 5),
    "runtime_nowhere": ([], "0,1,1", [], 0, 3, None),
    "another_slide": ([1, 200000], "0,1,1", [2, 4], 0x3f000000, 5, 2),
    # What cannot be loaded is skipped: junk, a directory, a FIFO (opened
    # without waiting for a writer), as macOS's loader skips them.
    "unloadable_candidates_skipped": ([], "0,1,1", [5], 0, 3, 5),
}
PLANTED = {"unloadable_candidates_skipped": {1: "junk", 2: "directory", 3: "fifo", 4: "junk"}}




def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_listening(port, process, limit=60):
    """Waits until something listens on `port` (as /proc/net lists it, so no
    connection is used up), `process` ends, or `limit` s pass."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and process.poll() is None:
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    rows = [line.split() for line in f.readlines()[1:]]
            except OSError:
                continue
            if any(int(r[1].rsplit(":", 1)[1], 16) == port and r[3] == "0A" for r in rows):
                return
        time.sleep(0.01)


def run(args, host, durations, timebase, slide, debugger=None):
    """Runs the harness on `host`; with debugger ("gdb" or "lldb") under it,
    stopping at every call of the label. Returns (status, what was said)."""
    cmd = [args.harness, host, "--slide", f"{slide:x}", "--timebase", timebase]
    if durations:
        cmd += ["--durations", ",".join(map(str, durations))]
    emulator = shlex.split(args.emulator or "")
    if not debugger:
        p = subprocess.run(emulator + cmd, capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr
    if debugger == "gdb" and not emulator:
        cmds = ["set pagination off", "set confirm off", "break image_mapped", "run", "break *$rdi"]
        cmds += ["continue"] * CALLS + ["print/x $pc", "delete", "continue"]
        argv = [args.gdb, "-nx", "-batch"] + [a for c in cmds for a in ("-ex", c)] + ["--args"] + cmd
        p = subprocess.run(argv, capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr
    # Through qemu's gdb stub: the harness waits for the debugger.
    port = free_port()
    harness = subprocess.Popen(emulator[:1] + ["-g", str(port)] + emulator[1:] + cmd,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wait_listening(port, harness)
    if debugger == "gdb":
        cmds = ["set pagination off", "set confirm off", f"target remote 127.0.0.1:{port}",
                "break image_mapped", "continue", "break *$x0"] + ["continue"] * CALLS
        cmds += ["print/x $pc", "delete", "continue"]
        argv = [args.gdb, "-nx", "-batch"] + [a for c in cmds for a in ("-ex", c)] + [args.harness]
    else:
        cmds = [f"target create --arch arm64 {image_slice(args, host)}", f"gdb-remote 127.0.0.1:{port}",
                f"target modules load --file harborstub --slide {slide:#x}", f"breakpoint set -n {LABEL}"]
        cmds += ["continue"] * CALLS + ["breakpoint delete -f", "continue"]
        argv = [args.lldb, "--no-use-colors", "-x", "-b"] + [a for c in cmds for a in ("-o", c)]
    p = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    out, _ = harness.communicate(timeout=60)
    return p.returncode or harness.returncode, p.stdout + p.stderr + out


CALLS = 3  # entry calls when every call is prompt


def image_slice(args, host):
    """The thin image of the harness's CPU, beside `host`, for LLDB to read."""
    data = open(host, "rb").read()
    name, offset, size = next(part for part in slices(data) if part[0] == args.cpu)
    path = os.path.join(os.path.dirname(host), "thin", "harborstub")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data[offset:offset + size])
    return path


def check(args, name):
    durations, timebase, entries, slide, calls, winner = SCENARIOS[name]
    problems = []
    with tempfile.TemporaryDirectory() as root:
        bindir, host = lay_out(root, args.image, args.runtime, entries)
        plant_unloadable(bindir, PLANTED.get(name, {}))
        status, out = run(args, host, durations, timebase, slide)
        facts = dict(re.findall(r"^(slide|label|timebase queries|entry calls|main returned) (\S+)$", out, re.M))
        facts["slide"] = int(facts.get("slide", "-1"), 16)
        if status != 0:
            problems.append(f"the harness ended with status {status}")
        if facts["slide"] != slide:
            problems.append(f"ran at slide {facts['slide']:#x}, want {slide:#x}")
        if facts.get("main returned") != "0":
            problems.append(f"main returned {facts.get('main returned')}, want 0")
        if facts.get("entry calls") != str(calls):
            problems.append(f"{facts.get('entry calls')} entry calls, want {calls}")
        if facts.get("timebase queries") != "1":
            problems.append(f"{facts.get('timebase queries')} timebase queries, want 1")
        if not re.search(r"^registers intact$", out, re.M):
            problems.append("the entry did not leave the callee-saved registers and the stack pointer as it found them")
        opened = re.findall(r"^" + re.escape(DLOPEN) + r" -> (\S+)$", out, re.M)
        want = [runtime_path(bindir, winner)] if winner else ["null"]
        if opened != want:
            problems.append(f"dlopen of the runtime gave {opened}, want {want}")
    return report(name, problems, ("the harness", out))


def altered(data, cpu):
    """(what, copy, the words the refusal must hold) for what the harness
    does not handle, in the slice for its CPU, written as a thin image."""
    name, offset, size = next(part for part in slices(data) if part[0] == cpu)
    data = data[offset:offset + size]
    img = Image(data)
    out = []

    def copy_with(edit):
        c = bytearray(data)
        edit(c)
        return bytes(c)

    (dic, _), = img.command(0x29)
    out.append(("chained fixups", copy_with(lambda c: struct.pack_into("<I", c, dic, 0x80000034)), "chained fixups"))
    (info, _), = img.command(0x80000022)
    out.append(("weak binds", copy_with(lambda c: struct.pack_into("<I", c, info + 28, 1)), "weak binds"))
    _, _, _, header = img.sections["__data"]
    for kind, words in ((0x9, "initializer"), (0x11, "thread-local")):
        out.append((f"section type {kind:#x}", copy_with(lambda c, k=kind: struct.pack_into("<I", c, header + 64, k)), words))
    sym = data.index(b"_mach_absolute_time\0", info)  # in the bind opcodes
    out.append(("another symbol", copy_with(lambda c: c.__setitem__(slice(sym, sym + 19), b"_mach_absolute_tima")),
                "_mach_absolute_tima"))
    lib = data.index(b"/usr/lib/libSystem.B.dylib")
    out.append(("another library", copy_with(lambda c: c.__setitem__(slice(lib + 18, lib + 19), b"C")), "not libSystem"))
    other = {"x86_64": 0x0100000C, "arm64": 0x01000007}[cpu]
    out.append(("another CPU", copy_with(lambda c: struct.pack_into("<I", c, 4, other)), "Mach-O executable"))
    if cpu == "arm64":
        out.append(("arm64e", copy_with(lambda c: struct.pack_into("<I", c, 8, 2)), "arm64e"))
    fat = struct.pack(">IIIIIII", 0xCAFEBABE, 1, other, 0, 4096, len(data), 12)
    out.append(("a universal file without this CPU", fat + bytes(4096 - len(fat)) + data, "no plain"))
    return out


def check_refusals(args):
    problems = []
    with tempfile.TemporaryDirectory() as root:
        for what, copy, words in altered(open(args.image, "rb").read(), args.cpu):
            path = os.path.join(root, "harborstub")
            with open(path, "wb") as f:
                f.write(copy)
            status, out = run(args, path, [], "0,1,1", 0)
            if status != 2 or not re.search(r"^refused: .*" + re.escape(words), out, re.M):
                problems.append(f"{what}: status {status}, said {out.strip()!r}; want a refusal naming {words!r}")
    return report("refuses_what_it_does_not_handle", problems)


def check_debugger(args, debugger):
    """The debugger stops at the label at every call, then lets the image
    run on to return 0."""
    slide = 0x5000000
    with tempfile.TemporaryDirectory() as root:
        _, host = lay_out(root, args.image, args.runtime, [])
        status, out = run(args, host, [], "0,1,1", slide, debugger=debugger)
    problems = []
    label = re.search(r"^label (0x[0-9a-f]+)$", out, re.M)
    if debugger == "gdb":
        stops = [int(a, 16) for a in re.findall(r"^Breakpoint 2, (0x[0-9a-f]+) in \?\? \(\)$", out, re.M)]
    else:
        stops = [int(a, 16) for a in re.findall(r"frame #0: (0x[0-9a-f]+) harborstub`" + LABEL, out)]
    calls = re.search(r"^entry calls (\d+)$", out, re.M)
    if not label:
        problems.append("the harness did not say where the label is")
    elif len(stops) != CALLS or any(s != int(label.group(1), 16) for s in stops):
        problems.append(f"{debugger} stopped at {[hex(s) for s in stops]}, want the label at {label.group(1)} {CALLS} times")
    if not calls or int(calls.group(1)) != CALLS:
        problems.append(f"the harness counted {calls.group(1) if calls else 'no'} entry calls, want {CALLS}")
    if not re.search(r"^main returned 0$", out, re.M) or status != 0:
        problems.append(f"the image did not run on to return 0 (status {status})")
    return report(f"{debugger}_stops_on_label", problems, (debugger, out))


DEBUGGERS = ["gdb_stops_on_label", "lldb_stops_on_label", "refuses_what_it_does_not_handle"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true", help="print the scenarios' names")
    ap.add_argument("--harness")
    ap.add_argument("--image", help="the universal file, or a thin image")
    ap.add_argument("--runtime")
    ap.add_argument("--emulator", help="the command that runs the harness (qemu for another CPU)")
    ap.add_argument("--gdb")
    ap.add_argument("--lldb")
    ap.add_argument("--scenario", choices=sorted(SCENARIOS) + DEBUGGERS)
    args = ap.parse_args()
    if args.list:
        print("\n".join(list(SCENARIOS) + DEBUGGERS))
        return 0
    if not args.harness or not args.image or not args.runtime or not args.scenario:
        ap.error("--harness, --image, --runtime and --scenario are needed")
    if not os.path.exists(args.image):
        # (Skipped, not failed: the image comes from another preset's build.)
        print(f"SKIP no macOS image at {args.image}: build it first with `cmake --workflow --preset ci-macos`")
        return SKIPPED
    args.cpu = "arm64" if args.emulator and "aarch64" in args.emulator else "x86_64"
    if args.scenario == "gdb_stops_on_label":
        ok = check_debugger(args, "gdb")
    elif args.scenario == "lldb_stops_on_label":
        ok = check_debugger(args, "lldb")
    elif args.scenario == "refuses_what_it_does_not_handle":
        ok = check_refusals(args)
    else:
        ok = check(args, args.scenario)
    return closing([ok])


if __name__ == "__main__":
    sys.exit(main())
