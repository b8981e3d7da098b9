#!/usr/bin/env bash
# Starts Wine for the tests of this build, or stops it.
#   wine_session.sh start   the prefix made if missing, the server kept running
#   wine_session.sh stop    the server and everything it runs ended
# Wine's server and services inherit the standard streams of the process that
# starts them; left on a test's pipes, every later captured run waits seconds
# for them. So they start here, on /dev/null.
set -euo pipefail
case "${1:-}" in
  start)
    # A persistent server first (it needs the prefix's directory), then the
    # prefix made or brought up to date, its services started. A server
    # already running in this prefix (the benchmark's, say) serves as well.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot --init </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
