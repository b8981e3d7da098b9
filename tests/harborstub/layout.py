"""What the debugger tests of harborstub share: the host's label, runtime
name and run-path list, the scenarios of which run-path entries hold a
runtime, and laying out a tree for them."""
import os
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


def runtime_path(bindir, entry):
    return os.path.realpath(os.path.join(bindir, RUN_PATHS[entry - 1], RUNTIME))
