#!/usr/bin/env python3
"""Times subsetmax: its reading against `wc -l` doing the same read, its start-up, each of
its kernels, the Windows program under Wine, and --exhaustive against the default mode.

Every comparison alternates the commands and takes the median of the runs, so drift in the
machine's speed hits both alike. Peak memory is the program's maximum resident set size, as
GNU time reports it.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The largest time, as a multiple of `wc -l` doing the same read, for 10^7 items.
GOALS = {("FILE, all CPUs", "wide"): 1.0, ("FILE, all CPUs", "short"): 1.1, ("FILE, all CPUs", "mix"): 1.1,
         ("FILE, 1 CPU", "wide"): 2.5, ("FILE, 1 CPU", "short"): 2.5,
         ("pipe", "wide"): 1.5, ("pipe", "short"): 1.5,
         ("kernel avx2, 1 CPU", "wide"): 2.5, ("kernel avx2, 1 CPU", "short"): 2.4, ("kernel avx2, 1 CPU", "mix"): 3.0,
         ("kernel avx2, all CPUs", "wide"): 1.6, ("kernel avx2, all CPUs", "short"): 1.6,
         ("kernel avx2, all CPUs", "mix"): 1.8,
         ("Windows program, all CPUs", "wide"): 2.5, ("Windows program, all CPUs", "short"): 2.5,
         ("Windows program, all CPUs", "mix"): 3.0,
         ("Windows program, 1 CPU", "wide"): 4.0, ("Windows program, 1 CPU", "short"): 4.0,
         ("Windows program, 1 CPU", "mix"): 4.5}
WIN32_AVX2 = 1.8  # the 32-bit AVX2 kernel's time a number, at most this many times the 64-bit one's
STARTUP_SLACK_MS = 0.3  # start-up with one item: at most this much slower than wc -l
PEAK_MIB = 4.0          # peak memory of every row
ALL_VS_ONE = 1.0        # a count short of the file: all CPUs at most as slow as one
SHAPES = [("wide", "full 32-bit"), ("short", "0 to 999"), ("mix", "mix: 30% full 32-bit")]


def parse_args(argv=None):
    ap = argparse.ArgumentParser(
        prog="bench/run.sh", description=__doc__.split("\n\n")[0],
        epilog="Data: 10^7 items of each shape take 300 MB under --data (30 MB with --quick); "
               "they are made once and kept. Without --write nothing outside --data changes.")
    ap.add_argument("--quick", action="store_true",
                    help="10^6 items and searches up to 22 items, 5 runs: about 45 seconds, no goals shown or checked")
    ap.add_argument("--runs", type=int, help="alternating runs per comparison (default 11; 5 with --quick)")
    ap.add_argument("--check", action="store_true",
                    help="exit 1 when a goal is missed (needs the full size, not --quick)")
    ap.add_argument("--write", action="store_true",
                    help="write the tables into README.md and the plot into bench/time-vs-n.svg")
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"),
                    help="where the input files are made and kept (default build/bench-data)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release", "bin"),
                    help="where subsetmax, subsetmax_gen, subsetmax_read_floor and subsetmax_kernel_speed are "
                         "(default build/release/bin)")
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "bin", "subsetmax.exe"),
                    help="the Windows program to time under Wine, when it and Wine are there "
                         "(default build/windows/bin/subsetmax.exe)")
    args = ap.parse_args(argv)
    if args.check and args.quick:
        ap.error("--check measures the goals at 10^7 items: leave out --quick")
    if args.runs is None:
        args.runs = 5 if args.quick else 11
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    return args


def run_once(cmd, env=None):
    """Wall time of one run of a shell command; its output discarded."""
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start


def compare(cmds, runs):
    """Median seconds of each shell command (or (command, env) pair), runs alternated."""
    times = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            command, env = cmd if isinstance(cmd, tuple) else (cmd, None)
            times[i].append(run_once(command, env))
    return [statistics.median(t) for t in times]


def peak_mib(command, env=None):
    """Peak resident memory of the program in a shell command of the form
    `[prefix |] PROGRAM ARGS`: GNU time measures the program itself."""
    head, _, tail = command.rpartition("| ")
    timed = f"{head}| /usr/bin/time -f %M -o /dev/stderr {tail}" if head else f"/usr/bin/time -f %M -o /dev/stderr {tail}"
    p = subprocess.run(timed, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, env=env)
    return int(p.stderr.split()[-1]) / 1024


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.1f} s"


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


def kernels(exe, prefix=()):
    """The kernels this CPU runs, best first, as the program names them."""
    p = subprocess.run(list(prefix) + [exe, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    m = re.search(r"this processor runs: (.*)$", p.stdout.strip(), re.M)
    return m.group(1).strip().split(", ") if m else []


class Wine:
    """Wine for the Windows program, its server started with its standard
    streams on /dev/null (otherwise every captured run waits for it)."""

    def __init__(self, exe, data):
        self.ok = os.path.exists(exe) and shutil.which("wine") and shutil.which("wineserver")
        if not self.ok:
            return
        prefix = os.path.join(os.path.dirname(os.path.dirname(exe)), "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=prefix if os.path.isdir(prefix) else os.path.join(data, "wineprefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run(["wineserver", "-p"], **quiet)
        subprocess.run(["wineboot", "--init"], **quiet)

    def stop(self):
        if self.ok:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def say(what):
    """A step of the benchmark as it starts; done() ends its line."""
    print(f"{what} ... ", end="", file=sys.stderr, flush=True)


def done():
    print("done", file=sys.stderr, flush=True)


def with_count(path, count):
    """The file at `path` with its count replaced by `count`, made once."""
    out = f"{path[:-4]}-count-{count}.txt"
    if not os.path.exists(out):
        with open(path, "rb") as src, open(out + ".tmp", "wb") as dst:
            src.readline()
            dst.write(f"{count}\n".encode())
            shutil.copyfileobj(src, dst, 1 << 20)
        os.replace(out + ".tmp", out)
    return out


def main():
    args = parse_args()
    exe = os.path.join(args.build, "subsetmax")
    gen = os.path.join(args.build, "subsetmax_gen")
    floor = os.path.join(args.build, "subsetmax_read_floor")
    os.makedirs(args.data, exist_ok=True)
    items = 10**6 if args.quick else 10**7
    cpus = len(os.sched_getaffinity(0))
    readers = min(cpus, 8)  # (the program's readers on all CPUs)
    first_cpu = min(os.sched_getaffinity(0))
    one = f"taskset -c {first_cpu} "

    def data(n, shape):
        path = os.path.join(args.data, f"{shape}-{n}.txt")
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as f:
                subprocess.run([gen, str(n), "1", shape], stdout=f, check=True)
            os.replace(path + ".tmp", path)
        return path

    say(f"making the inputs under {args.data} (once)")
    paths = {shape: data(items, shape) for shape, _ in SHAPES}
    done()
    missed = []
    lines = []

    def row(label, size, name, mine, theirs, goal, peak, unit="wc"):
        ratio = mine / theirs
        mark = ""
        if goal is not None and ratio > goal:
            mark = " ✗"
            missed.append(f"{label}, {name}: {ratio:.2f} times {unit}, goal {goal}")
        if peak is not None and peak > PEAK_MIB:
            missed.append(f"{label}, {name}: peak memory {peak:.1f} MiB, goal {PEAK_MIB}")
        lines.append(f"| {label} | {size} | {name} | {ms(mine)} | {ms(theirs)} | {ratio:.2f}{mark} "
                     f"| {f'≤ {goal}' if goal else ''} | {f'{peak:.1f} MiB' if peak else '—'} |")

    # Reading: the program against wc -l doing the same read, in each way a
    # user runs it.
    lines.append(f"{items:,} items a file; times are medians of {args.runs} alternating runs.")
    lines.append("")
    lines.append("| numbers | input | run | time | `wc -l` | ratio | goal | peak memory |")
    lines.append("|---|---:|---|---:|---:|---:|---:|---:|")
    wine = Wine(args.exe, args.data)
    floor_all = {}  # shape: the read floor on all CPUs, as a multiple of its wc -l
    wc_all = {}     # shape: the medians of wc -l on all CPUs, row by row
    try:
        for shape, label in SHAPES:
            path = paths[shape]
            size = f"{os.path.getsize(path) / 1e6:.0f} MB"
            f = q(path)
            rows = [("FILE, all CPUs", f"{q(exe)} {f}", f"wc -l {f}", None),
                    ("FILE, 1 CPU", f"{one}{q(exe)} {f}", f"{one}wc -l {f}", None),
                    ("pipe", f"cat {f} | {q(exe)}", f"cat {f} | wc -l", None)]
            for k in kernels(exe):
                env = dict(os.environ, SUBSETMAX_KERNEL=k)
                rows.append((f"kernel {k}, 1 CPU", f"{one}{q(exe)} {f}", f"{one}wc -l {f}", env))
                rows.append((f"kernel {k}, all CPUs", f"{q(exe)} {f}", f"wc -l {f}", env))
            if wine.ok:
                rows.append(("Windows program, 1 CPU", f"{one}wine {q(args.exe)} {f}", f"{one}wc -l {f}", wine.env))
                rows.append(("Windows program, all CPUs", f"wine {q(args.exe)} {f}", f"wc -l {f}", wine.env))
            floors = [("read floor: `subsetmax_read_floor`, read() in 1 MiB blocks", f"{q(floor)} {f}", False)]
            if readers > 1:  # (what reading alone takes the program's readers on all CPUs)
                floors.append((f"read floor, all CPUs: {readers} threads, pread() of a share each in 256 KiB blocks",
                               f"{q(floor)} {f} {readers}", True))
            for name, cmd, all_cpus in floors:
                say(f"timing {label}: {name}")
                (floor_time, floor_wc) = compare([cmd, f"wc -l {f}"], args.runs)
                done()
                if all_cpus:
                    floor_all[shape] = floor_time / floor_wc
                lines.append(f"| {label} | {size} | {name} | {ms(floor_time)} | {ms(floor_wc)} "
                             f"| {floor_time / floor_wc:.2f} | | |")
            for name, cmd, wc, env in rows:
                say(f"timing {label}: {name}")
                mine, theirs = compare([(cmd, env), wc], args.runs)
                if wc == f"wc -l {f}":
                    wc_all.setdefault(shape, []).append(theirs)
                goal = GOALS.get((name, shape)) if not args.quick else None
                if name == "FILE, all CPUs" and cpus < 2:
                    goal = None  # (one CPU: that is the next row)
                peak = peak_mib(cmd, env) if "wine" not in cmd else None
                done()
                row(label, size, name, mine, theirs, goal, peak)
        # Start-up: one item, where nothing but starting counts.
        say("timing start-up")
        with tempfile.TemporaryDirectory() as tmp:
            tiny = os.path.join(tmp, "one.txt")
            open(tiny, "w").write("1\n5 7\n")
            mine, theirs = compare([f"{q(exe)} {q(tiny)}", f"wc -l {q(tiny)}"], max(args.runs, 31))
            slack = (mine - theirs) * 1000
            mark = ""
            if slack > STARTUP_SLACK_MS and not args.quick:
                mark = " ✗"
                missed.append(f"start-up: {slack:.2f} ms slower than wc -l, goal {STARTUP_SLACK_MS} ms")
            goal = "" if args.quick else f"≤ +{STARTUP_SLACK_MS} ms"
            lines.append(f"| one item | 6 bytes | start-up | {mine * 1000:.2f} ms | {theirs * 1000:.2f} ms "
                         f"| {slack:+.2f} ms{mark} | {goal} | {peak_mib(f'{q(exe)} {q(tiny)}'):.1f} MiB |")
            if wine.ok:
                mine, theirs = compare([(f"wine {q(args.exe)} {q(tiny)}", wine.env), f"wc -l {q(tiny)}"], max(args.runs, 11))
                lines.append(f"| one item | 6 bytes | Windows program, start-up | {mine * 1000:.2f} ms "
                             f"| {theirs * 1000:.2f} ms | {(mine - theirs) * 1000:+.2f} ms | | — |")
        done()
    finally:
        wine.stop()

    # A count that ends short of the file: all CPUs against one.
    if cpus >= 2:
        lines.append("")
        lines.append("| numbers | count | all CPUs | 1 CPU | all / 1 | goal |")
        lines.append("|---|---|---:|---:|---:|---:|")
        path = paths["short"]
        for what, count in (("one item short of the file", items - 1), ("half the items", items // 2)):
            say(f"timing a count of {what}")
            f = q(with_count(path, count))
            mine, theirs = compare([f"{q(exe)} {f}", f"{one}{q(exe)} {f}"], args.runs)
            done()
            goal = None if args.quick else ALL_VS_ONE
            mark = ""
            if goal is not None and mine / theirs > goal:
                mark = " ✗"
                missed.append(f"a count of {what}: all CPUs {mine / theirs:.2f} times one, goal {goal}")
            lines.append(f"| 0 to 999 | {what} | {ms(mine)} | {ms(theirs)} | {mine / theirs:.2f}{mark} "
                         f"| {f'≤ {goal}' if goal else ''} |")

    # The kernels alone, on cache-resident text: this machine's, and the
    # Windows program's 32-bit ones under Wine, beside it.
    speed = os.path.join(args.build, "subsetmax_kernel_speed")
    speed32 = os.path.join(os.path.dirname(args.exe), "subsetmax_kernel_speed.exe")
    if os.path.exists(speed):
        say("timing the kernels alone")
        lines.append("")
        lines.append("| kernel alone, ns a number (fastest run) | " + " | ".join(label for _, label in SHAPES) + " |")
        lines.append("|---|" + "---:|" * len(SHAPES))
        found = {}
        harnesses = [("", [speed], None)]
        wine32 = Wine(speed32, args.data) if os.path.exists(speed32) else None
        if wine32 and wine32.ok:
            harnesses.append(("32-bit ", ["wine", speed32], wine32.env))
        try:
            for prefix, cmd, env in harnesses:
                for shape, _ in SHAPES:
                    out = subprocess.run(["taskset", "-c", str(first_cpu)] + cmd + [paths[shape]], capture_output=True,
                                         text=True, check=True, env=env, stdin=subprocess.DEVNULL).stdout
                    for m in re.finditer(r"^(\S+)\s+fastest\s+([0-9.]+) ns", out, re.M):
                        found.setdefault(prefix + m.group(1), {})[shape] = float(m.group(2))
        finally:
            if wine32:
                wine32.stop()
        for k, by in found.items():
            lines.append(f"| {k} | " + " | ".join(f"{by[shape]:.2f}" if shape in by else "" for shape, _ in SHAPES) + " |")
        if "32-bit avx2" in found and "avx2" in found and not args.quick:
            for shape, label in SHAPES:
                ratio = found["32-bit avx2"][shape] / found["avx2"][shape]
                if ratio > WIN32_AVX2:
                    missed.append(f"{label}: the 32-bit avx2 kernel {ratio:.2f} times the 64-bit one's, goal {WIN32_AVX2}")
            lines.append("| 32-bit avx2 / avx2 | " + " | ".join(
                f"{found['32-bit avx2'][shape] / found['avx2'][shape]:.2f}" for shape, _ in SHAPES)
                + f" (goal ≤ {WIN32_AVX2}) |")
        done()
        if floor_all:
            lines += least_on_all_cpus(found, floor_all, wc_all, 2 * items + 1, readers, not args.quick)

    # The two modes against n.
    lines.append("")
    lines.append("| n | `--exhaustive` | default | exhaustive / default |")
    lines.append("|---:|---:|---:|---:|")
    plot = []
    top = 22 if args.quick else 26
    say(f"timing --exhaustive against the default mode, n = 16 to {top}")
    for n in range(16, top + 1):
        path = data(n, "narrow")
        out = [subprocess.run([exe] + mode + [path], capture_output=True, check=True).stdout
               for mode in (["--exhaustive"], [])]
        if out[0] != out[1]:
            sys.exit(f"the modes disagree on {path}")
        runs = args.runs if n <= 22 else max(1, min(args.runs, 3))
        slow, fast = compare([f"{q(exe)} --exhaustive {q(path)}", f"{q(exe)} {q(path)}"], runs)
        lines.append(f"| {n} | {ms(slow)} | {ms(fast)} | {slow / fast:,.{1 if slow / fast < 100 else 0}f} |")
        plot.append((n, slow, fast))
    done()

    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "")
    machine = f"{cpus} CPUs ({model})"
    stamp = f"Measured {time.strftime('%Y-%m-%d')} on {machine}."
    table = stamp + " " + "\n".join(lines)
    print(table)
    for m in missed:
        print(f"goal missed: {m}", file=sys.stderr)

    if args.write:
        write(table, plot, f"{machine}, {time.strftime('%Y-%m-%d')}")
    if args.check and missed:
        return 1
    return 0


def least_on_all_cpus(found, floor_all, wc_all, numbers, readers, goals):
    """Table lines: the least a run on all CPUs could take with each kernel,
    its readers doing nothing but read (the read floor on all CPUs) and
    parse a share of the numbers each at the kernel's fastest on text in
    the cache, against the goals of its all-CPU rows. The parsing is timed
    apart from wc -l, so it is taken against the median of all the rows'
    wc -l: one row's can fall in a minute when the machine reads slowly."""
    native = [k for k in found if not k.startswith("32-bit ")]
    lines = ["", "| least on all CPUs, × `wc -l`: read floor + a reader's share at the kernel's fastest | "
             + " | ".join(label for _, label in SHAPES) + " |", "|---|" + "---:|" * len(SHAPES)]
    for i, k in enumerate(native):
        name = "FILE, all CPUs" if i == 0 else f"kernel {k}, all CPUs"  # (the best kernel is the default)
        cells = []
        for shape, _ in SHAPES:
            if shape not in found[k] or shape not in floor_all or shape not in wc_all:
                cells.append("")
                continue
            wc = statistics.median(wc_all[shape])
            least = floor_all[shape] + numbers / readers * found[k][shape] * 1e-9 / wc
            goal = GOALS.get((name, shape)) if goals else None
            cells.append(f"{least:.2f}" + (f" (goal ≤ {goal})" if goal else ""))
        lines.append(f"| {k} | " + " | ".join(cells) + " |")
    return lines


def write(table, plot, where):
    """The tables into README.md, the plot (on a white ground, so it reads on
    dark pages too) into bench/time-vs-n.svg."""
    svg = os.path.join(ROOT, "bench", "time-vs-n.svg")
    points = "\n".join(f"{n} {s * 1000} {f * 1000}" for n, s, f in plot)
    script = f"""set terminal svg size 640,400 dynamic font "sans,11" background "#ffffff"
set output "{svg}"
set title "subsetmax: --exhaustive against the default mode\\n{where}"
set logscale y
set xlabel "items n"
set ylabel "time (ms, log scale)"
set key top left
set grid
set label "the default mode's time is mostly starting the program" at graph 0.3, graph 0.12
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
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: f"{begin}\n{table}\n{end}", text, flags=re.S)
    open(readme, "w").write(text)
    print(f"wrote {readme} and {svg}")


if __name__ == "__main__":
    sys.exit(main())
