#!/usr/bin/env bash
# Builds harborstub and the example runtime, then conducts a REPL in the
# host through LLDB: each line on standard input is evaluated by the runtime
# inside the stopped host and its value printed. At the end of input the
# host is released; the script exits with the host's status.
#   printf '1 + 2\n_ * 10\n' | scripts/repl-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh repl
cmake --preset repl-example >/dev/null
cmake --build --preset repl-example >/dev/null
exec python3 examples/repl/conduct.py --lldb lldb-14 \
  --host build/repl-example/bin/harborstub --runtime build/repl-example/examples/repl/libveltaCore.dylib
