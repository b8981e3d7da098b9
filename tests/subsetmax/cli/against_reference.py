#!/usr/bin/env python3
"""Runs a cross-built program (under its emulator) and this machine's own
build of it on the same large inputs: a million items of numbers of every
width, the same with CRLF line ends, with a bad token far in, ending inside
an item, and with --explain. Status, output and messages (with their line
numbers) must be the same. Exit 77: no reference program to compare with."""
import argparse
import os
import random
import subprocess
import sys
import tempfile

SKIP = 77


def inputs(tmp):
    rng = random.Random(24)
    n = 1_000_000
    lines = []
    for _ in range(n):
        pair = []
        for _ in range(2):
            shape = rng.random()
            pair.append(rng.randint(-2**31, 2**31 - 1) if shape < 0.3 else rng.randint(0, 999) if shape < 0.9
                        else rng.choice([0, -1, 2**31 - 1, -2**31]))
        lines.append(f"{pair[0]} {pair[1]}")
    body = "\n".join(lines) + "\n"
    bad = lines[:]
    bad[700_000] = "12 3x4"
    cases = {
        "million": f"{n}\n{body}",
        "million_crlf": f"{n}\r\n" + body.replace("\n", "\r\n"),
        "bad_token_far_in": f"{n}\n" + "\n".join(bad) + "\n",
        "ends_inside_an_item": f"{n}\n" + body[:len(body) // 2].rsplit(" ", 1)[0],
    }
    paths = {}
    for name, text in cases.items():
        paths[name] = os.path.join(tmp, name + ".txt")
        with open(paths[name], "w", newline="") as f:
            f.write(text)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--reference", required=True, help="this machine's build of the program")
    ap.add_argument("--kernel", help="the kernel to force in the program compared")
    args = ap.parse_args()
    if not os.path.exists(args.reference):
        print(f"SKIP no reference program at {args.reference}: build it first with "
              "`cmake --workflow --preset ci-native`")
        return SKIP
    env = dict(os.environ)
    if args.kernel:
        env["SUBSETMAX_KERNEL"] = args.kernel
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in inputs(tmp).items():
            for mode in ([], ["--explain"]):
                runs = []
                for cmd, e in ((args.emulator.split() + [args.exe], env), ([args.reference], dict(os.environ))):
                    p = subprocess.run(cmd + mode + [path], capture_output=True, timeout=600, env=e)
                    runs.append((p.returncode, p.stdout, p.stderr))
                if runs[0] != runs[1]:
                    failures += 1
                    print(f"FAIL {name} {' '.join(mode)}: {runs[0]!r:.300}, the reference {runs[1]!r:.300}")
    print(f"{8 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
