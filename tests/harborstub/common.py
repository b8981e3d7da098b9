"""What the tests of harborstub share: the host's label, runtime name and
run-path list, the scenarios of which run-path entries hold a runtime,
laying out a tree for them, the checks of a debugger's session, and how a
case reports its problems."""
import os
import re
import shutil

LABEL = "_TF10harborstub9repl_mainFT_Si"
RUNTIME = "libveltaCore.dylib"
# The run-path list, relative to the executable's directory, in order.
RUN_PATHS = [
    "../../../../../Developer/Toolchains/KorboDefault.kbtoolchain/usr/lib/velta/macosx",
    "../../../../../../usr/lib/velta/macosx",
    "../../../../../../../usr/lib/velta/macosx",
    "Rilo.framework/Resources/Velta/macosx",
    "Velta/macosx",
]
HITS = 4  # breakpoint hits before the breakpoint is deleted

# name, run-path entries (1-based) holding the runtime, the entry expected to win
SCENARIOS = [
    ("first_entry_beats_fifth", [1, 5], 1),
    ("every_entry", [1, 2, 3, 4, 5], 1),
    ("second_entry_beats_fourth", [2, 4], 2),
    ("third_entry_alone", [3], 3),
    ("fifth_entry_alone", [5], 5),
    ("no_runtime", [], None),
]


def lay_out(root, exe, runtime, entries):
    """The host seven levels down in root, the runtime in the given entries.
    Returns the host's directory and path."""
    bindir = os.path.join(root, *"abcdefg")
    os.makedirs(bindir)
    host = os.path.join(bindir, "harborstub")
    shutil.copy2(exe, host)
    for i in entries:
        d = os.path.normpath(os.path.join(bindir, RUN_PATHS[i - 1]))
        os.makedirs(d, exist_ok=True)
        shutil.copy2(runtime, os.path.join(d, RUNTIME))
    return bindir, host


def plant_unloadable(bindir, kinds):
    """Under the runtime's name in run-path entries (1-based, a dict from
    entry to kind), what cannot be loaded: "junk", a "directory" or a
    "fifo". (Entries 1 to 3 lie above bindir: lay it out deep enough.)"""
    for entry, kind in kinds.items():
        d = os.path.normpath(os.path.join(bindir, RUN_PATHS[entry - 1]))
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, RUNTIME)
        if kind == "junk":
            with open(path, "w") as f:
                f.write("not a library\n")
        elif kind == "directory":
            os.makedirs(path)
        else:
            os.mkfifo(path)


def runtime_path(bindir, entry):
    return os.path.realpath(os.path.join(bindir, RUN_PATHS[entry - 1], RUNTIME))


def identity(path):
    """A file as the fake runtime's mark names it: "device:inode"."""
    st = os.stat(path)
    return f"{st.st_dev}:{st.st_ino}"


def marked(mark):
    """The files the fake runtime was loaded from, as identity() names them,
    from the lines it appended to the file `mark` (see fake_runtime.cpp)."""
    if not os.path.exists(mark):
        return []
    return [line.split(" ", 1)[0] for line in open(mark).read().splitlines()]


def session_problems(stops, exited, out_path, mapped, bindir, winner, mark):
    """What is wrong with a debugger's session in the host: the number of
    stops at the label, the exit, any output, what was mapped while stopped
    (zlib, the panel library, the runtime: the host loads it through the
    descriptor it checked it by, /proc/PID/fd/N) and which runtime was
    loaded (the fake runtime's `mark`)."""
    problems = []
    if stops != HITS:
        problems.append(f"{stops} stops at the label, want {HITS} (the host must keep calling)")
    if not exited:
        problems.append("the host did not exit with status 0")
    if os.path.exists(out_path) and os.path.getsize(out_path):
        problems.append(f"the host wrote output: {open(out_path, 'rb').read()!r}")
    for lib in ("libz.so.1", "libpanel.so"):
        if not any(os.path.basename(m).startswith(lib) for m in mapped):
            problems.append(f"{lib} is not mapped while stopped in the REPL entry")
    runtimes = [m for m in mapped if m.endswith("/" + RUNTIME) or re.fullmatch(r"/proc/\d+/fd/\d+", m)]
    if len(runtimes) != (1 if winner else 0):
        problems.append(f"the debugger lists {runtimes} for the runtime, want {'one' if winner else 'none'}")
    want = [identity(runtime_path(bindir, winner))] if winner else []
    if marked(mark) != want:
        problems.append(f"runtime loaded from {open(mark).read() if os.path.exists(mark) else 'nowhere'!r}, "
                        f"want {runtime_path(bindir, winner) if winner else 'nowhere'} (entry {winner})")
    return problems


def report(name, problems, said=None):
    """Prints a case's problems and, with them, what the tool said (a
    (tool, log) pair). True when there were none."""
    if problems:
        print(f"FAIL {name}")
        for p in problems:
            print(f"  {p}")
        if said:
            print(f"  {said[0]} said:\n    " + said[1].replace("\n", "\n    "))
    return not problems


def closing(results):
    """Prints the closing line for the cases' results; returns the exit status."""
    passed = sum(1 for r in results if r)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if passed == len(results) else 1
