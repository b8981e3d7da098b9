# Shared by the scripts: running a long step quietly, with its output kept
# in build/logs and shown only when it fails. Source it; it defines `step`.

# step NAME COMMAND...: says what runs, runs it with its output in
# build/logs/NAME.log, and on a failure shows the end of that log and exits.
step() {
  local name=$1 log
  shift
  mkdir -p build/logs
  log=build/logs/$name.log
  printf '%s ... ' "$name" >&2
  if "$@" >"$log" 2>&1; then
    echo "done" >&2
  else
    local status=$?
    echo "failed (status $status); the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit "$status"
  fi
}

# usage_error SCRIPT USAGE MESSAGE: one line, a pointer to --help, status 2.
usage_error() {
  echo "$1: $3" >&2
  echo "usage: $2 (--help for more)" >&2
  exit 2
}
