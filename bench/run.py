#!/usr/bin/env python3
"""Times subsetmax and writes the table into README.md and a plot as SVG.

Each comparison alternates the two commands and takes the median of the
runs, so drift in the machine's speed hits both alike. Peak memory is the
child's maximum resident set size.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd, stdin_path):
    """Wall time in seconds of one run; stdout discarded. With stdin_path
    None the command names its file itself."""
    with open(stdin_path or os.devnull, "rb") as f:
        start = time.perf_counter()
        subprocess.run(cmd, stdin=f, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def compare(cmds, stdin_path, runs):
    """Median time of each command, runs alternated. A command may be a
    (command, stdin_path) pair of its own."""
    times = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            if isinstance(cmd, tuple):
                times[i].append(timed(*cmd))
            else:
                times[i].append(timed(cmd, stdin_path))
    return [statistics.median(t) for t in times]


def peak_kib(cmd, stdin_path):
    """Peak resident memory of one run, as GNU time reports it (a forked
    Python would count its own pages before the exec)."""
    with open(stdin_path or os.devnull, "rb") as f:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdin=f,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(p.stderr.split()[-1])


def output(cmd, stdin_path):
    with open(stdin_path, "rb") as f:
        return subprocess.run(cmd, stdin=f, capture_output=True, check=True).stdout


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.1f} s"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release", "bin"))
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--max-exhaustive", type=int, default=26)
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    exe = os.path.join(args.build, "subsetmax")
    gen = os.path.join(args.build, "subsetmax_gen")
    os.makedirs(args.data, exist_ok=True)

    def data(n, shape):
        path = os.path.join(args.data, f"{shape}-{n}.txt")
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as f:
                subprocess.run([gen, str(n), "1", shape], stdout=f, check=True)
            os.replace(path + ".tmp", path)
        return path

    lines = []
    lines.append("| n | `--exhaustive` | default | exhaustive / default |")
    lines.append("|---:|---:|---:|---:|")
    plot = []
    for n in range(16, args.max_exhaustive + 1):
        path = data(n, "narrow")
        if output([exe, "--exhaustive"], path) != output([exe], path):
            sys.exit(f"modes disagree on {path}")
        runs = args.runs if n <= 22 else max(1, min(args.runs, 3))
        slow, fast = compare([[exe, "--exhaustive"], [exe]], path, runs)
        lines.append(f"| {n} | {ms(slow)} | {ms(fast)} | {slow / fast:,.0f} |")
        plot.append((n, slow, fast))

    path = data(50, "narrow")
    (fast,) = compare([[exe]], path, args.runs)
    lines.append(f"| 50 | — | {ms(fast)} | — |")
    lines.append("")
    # Reading speed: the default mode against the time to read the same file
    # and count its lines, with the file named and as redirected input.
    lines.append("| numbers | items | input | read as | default | `wc -l` | default / `wc -l` | goal | peak memory |")
    lines.append("|---|---:|---:|---|---:|---:|---:|---:|---:|")
    shapes = [("wide", "full 32-bit", 4), ("short", "0 to 999", 6)]
    for shape, label, goal in shapes:
        for n in (10**5, 10**6, 10**7):
            path = data(n, shape)
            size = os.path.getsize(path) / 1e6
            for how in ("FILE", "stdin"):
                if n < 10**7 and how == "FILE":
                    continue
                cmd = ([exe, path], None) if how == "FILE" else ([exe], path)
                wc = (["wc", "-l", path], None) if how == "FILE" else (["wc", "-l"], path)
                fast, floor = compare([cmd, wc], None, args.runs)
                peak = peak_kib(*cmd)
                ratio = fast / floor
                mark = f"≤ {goal}" if n == 10**7 else ""
                lines.append(f"| {label} | {n:,} | {size:.0f} MB | {how} | {ms(fast)} | {ms(floor)} "
                             f"| {ratio:.2f} | {mark} | {peak / 1024:.1f} MiB |")
    table = "\n".join(lines)
    print(table)
    if args.no_readme:
        return

    # The plot: both modes against n, log scale.
    svg = os.path.join(ROOT, "bench", "time-vs-n.svg")
    points = "\n".join(f"{n} {s * 1000} {f * 1000}" for n, s, f in plot)
    script = f"""set terminal svg size 640,400 dynamic font "sans,11"
set output "{svg}"
set logscale y
set xlabel "items n"
set ylabel "time (ms, log scale)"
set key top left
set grid
$d << EOD
{points}
EOD
plot $d using 1:2 with linespoints title "--exhaustive", \\
     $d using 1:3 with linespoints title "default"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)

    readme = os.path.join(ROOT, "README.md")
    text = open(readme).read()
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    stamp = f"Measured {time.strftime('%Y-%m-%d')} on {os.cpu_count()} cores, median of alternating runs."
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end),
                  lambda _: f"{begin}\n{stamp}\n\n{table}\n{end}", text, flags=re.S)
    open(readme, "w").write(text)
    print(f"wrote {readme} and {svg}")


if __name__ == "__main__":
    main()
