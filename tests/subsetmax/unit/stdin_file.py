#!/usr/bin/env python3
"""Runs a command with its standard input redirected from a file of items,
large enough to be read on every CPU, as a shell or cmd.exe redirects it;
names the file in SUBSETMAX_TEST_STDIN. Usage: stdin_file.py COMMAND..."""
import os
import random
import subprocess
import sys
import tempfile


def main():
    rng = random.Random(7)
    n = 200000
    lines = [str(n)] + [f"{rng.randint(-1000, 1000)} {rng.randint(-2**31, 2**31 - 1)}" for _ in range(n)]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "items.txt")
        with open(path, "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
        with open(path, "rb") as f:
            return subprocess.run(sys.argv[1:], stdin=f, env=dict(os.environ, SUBSETMAX_TEST_STDIN=path),
                                  timeout=600).returncode


if __name__ == "__main__":
    sys.exit(main())
