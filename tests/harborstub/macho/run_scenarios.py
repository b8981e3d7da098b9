#!/usr/bin/env python3
"""Runs the macOS image of harborstub in the loader harness (macho_run), one
scenario of the table at a time: the clock's script, the timebase query's
answer, where runtimes lie, the slide, and what must happen. With --gdb, the
gdb scenario stops on the REPL entry's label in the running image."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "image"))
from common import closing, lay_out, report, runtime_path  # noqa: E402
from macho_check import Image  # noqa: E402

DLOPEN = 'dlopen "@rpath/libveltaCore.dylib" 1'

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
}




def run(harness, host, durations, timebase, slide, gdb=None):
    cmd = [harness, host, "--slide", f"{slide:x}", "--timebase", timebase]
    if durations:
        cmd += ["--durations", ",".join(map(str, durations))]
    if gdb:
        cmds = ["set pagination off", "set confirm off", "break image_mapped", "run",
                "break *$rdi", "continue", "print/x $pc", "delete", "continue"]
        cmd = [gdb, "-nx", "-batch"] + [a for c in cmds for a in ("-ex", c)] + ["--args"] + cmd
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def check(args, name):
    durations, timebase, entries, slide, calls, winner = SCENARIOS[name]
    problems = []
    with tempfile.TemporaryDirectory() as root:
        bindir, host = lay_out(root, args.image, args.runtime, entries)
        status, out = run(args.harness, host, durations, timebase, slide)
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
        opened = re.findall(r"^" + re.escape(DLOPEN) + r" -> (\S+)$", out, re.M)
        want = [runtime_path(bindir, winner)] if winner else ["null"]
        if opened != want:
            problems.append(f"dlopen of the runtime gave {opened}, want {want}")
    return report(name, problems, ("the harness", out))


def altered(data):
    """(what, copy, the words the refusal must hold) for what the harness
    does not handle."""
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
    name = data.index(b"_mach_absolute_time\0", info)  # in the bind opcodes
    out.append(("another symbol", copy_with(lambda c: c.__setitem__(slice(name, name + 19), b"_mach_absolute_tima")),
                "_mach_absolute_tima"))
    lib = data.index(b"/usr/lib/libSystem.B.dylib")
    out.append(("another library", copy_with(lambda c: c.__setitem__(slice(lib + 18, lib + 19), b"C")), "not libSystem"))
    return out


def check_refusals(args):
    problems = []
    with tempfile.TemporaryDirectory() as root:
        for what, copy, words in altered(open(args.image, "rb").read()):
            path = os.path.join(root, "harborstub")
            with open(path, "wb") as f:
                f.write(copy)
            status, out = run(args.harness, path, [], "0,1,1", 0)
            if status != 2 or not re.search(r"^refused: .*" + re.escape(words), out, re.M):
                problems.append(f"{what}: status {status}, said {out.strip()!r}; want a refusal naming {words!r}")
    return report("refuses_what_it_does_not_handle", problems)


def check_gdb(args):
    with tempfile.TemporaryDirectory() as root:
        _, host = lay_out(root, args.image, args.runtime, [])
        status, out = run(args.harness, host, [], "0,1,1", 0x5000000, gdb=args.gdb)
    problems = []
    label = re.search(r"^label (0x[0-9a-f]+)$", out, re.M)
    stop = re.search(r"^Breakpoint 2, (0x[0-9a-f]+) in \?\? \(\)$", out, re.M)
    if not label:
        problems.append("the harness did not say where the label is")
    elif not stop or int(stop.group(1), 16) != int(label.group(1), 16):
        problems.append(f"gdb did not stop on the label at {label.group(1)}")
    if not re.search(r"^main returned 0$", out, re.M) or not re.search(r"exited normally", out):
        problems.append("the image did not run on to return 0")
    return report("gdb_stops_on_label", problems, ("gdb", out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--gdb")
    ap.add_argument("--scenario", required=True,
                    choices=sorted(SCENARIOS) + ["gdb_stops_on_label", "refuses_what_it_does_not_handle"])
    args = ap.parse_args()
    if not os.path.exists(args.image):
        print(f"FAIL no macOS image at {args.image}: build the macos preset first")
        return 1
    if args.scenario == "gdb_stops_on_label":
        ok = check_gdb(args)
    elif args.scenario == "refuses_what_it_does_not_handle":
        ok = check_refusals(args)
    else:
        ok = check(args, args.scenario)
    return closing([ok])


if __name__ == "__main__":
    sys.exit(main())
