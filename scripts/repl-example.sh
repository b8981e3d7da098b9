#!/usr/bin/env bash
# Builds harborstub and the example runtime, then conducts a REPL in the
# host through LLDB: each line on standard input is evaluated by the runtime
# inside the stopped host and its value printed. At the end of input the
# host is released; the script exits with the host's status.
#   printf '1 + 2\n_ * 10\n' | scripts/repl-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
case "${1:-}" in
  "") ;;
  -h|--help)
    echo "usage: scripts/repl-example.sh"
    echo "Conducts a REPL of integer arithmetic in harborstub through LLDB: type a line (+ - * /,"
    echo "parentheses, _ for the last value), get its value; Ctrl-D quits. Lines may also come"
    echo "from a pipe. Builds the host and the example runtime (preset repl-example) and installs"
    echo "cmake, ninja, g++, python3, lldb-14 and the zlib and ncurses headers first where missing."
    exit 0 ;;
  *) usage_error scripts/repl-example.sh scripts/repl-example.sh "unknown argument '$1'" ;;
esac
scripts/install-deps.sh repl
step "configuring (preset repl-example)" cmake --preset repl-example
step "building harborstub and the example runtime" cmake --build --preset repl-example
exec python3 examples/repl/conduct.py --lldb lldb-14 \
  --host build/repl-example/bin/harborstub --runtime build/repl-example/examples/repl/libveltaCore.dylib
