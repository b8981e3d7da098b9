#!/usr/bin/env bash
# Builds the release program and runs the benchmark (bench/run.py). --help
# lists the options; it installs and builds nothing. Arguments are checked
# before anything is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
usage_line="usage: bench/run.sh [--quick] [--runs N] [--check] [--write] [--data DIR] [--build DIR] [--exe FILE]"
usage() {
  cat <<TXT
$usage_line

Times subsetmax against \`wc -l\` doing the same read (a file on all CPUs and on one, a
pipe, each kernel the CPU runs on one CPU and on all, the Windows program under Wine
when it is built), its start-up, a count that ends short of the file on all CPUs
against one, the kernels alone, and --exhaustive against the default mode; prints the
tables, and each step as it goes on standard error.

  --quick      10^6 items, searches up to 22 items, 5 runs: about 45 seconds; no goals
               shown or checked
  --runs N     alternating runs per comparison (default 11)
  --check      exit 1 when a goal is missed (at the full 10^7 items)
  --write      also write the tables into README.md and the plot into bench/time-vs-n.svg
  --data DIR   where the inputs are made and kept (default build/bench-data): 900 MB,
               90 MB with --quick
  --build DIR  where the programs timed are (default build/release/bin, which this builds)
  --exe FILE   the Windows program (default build/windows/bin/subsetmax.exe, timed when
               it is there: build it with cmake --preset windows && cmake --build --preset windows)

Installs what it needs first (cmake, ninja, g++, clang 19, python3, gnuplot, GNU time),
then builds the preset release.
TXT
}
fail() {
  echo "bench/run.sh: $1" >&2
  echo "$usage_line (--help for more)" >&2
  exit 2
}
args=("$@")
quick=0 check=0
while (($#)); do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --quick) quick=1; shift ;;
    --check) check=1; shift ;;
    --write) shift ;;
    --runs)
      [[ $# -ge 2 ]] || fail "$1 needs a value"
      [[ $2 =~ ^[1-9][0-9]*$ ]] || fail "--runs takes a whole number from 1, got '$2'"
      shift 2 ;;
    --data|--build|--exe)
      [[ $# -ge 2 && -n $2 ]] || fail "$1 needs a value"
      shift 2 ;;
    *) fail "unknown argument '$1'" ;;
  esac
done
((quick && check)) && fail "--check measures the goals at 10^7 items: leave out --quick"
scripts/install-deps.sh bench
printf 'building the preset release ... ' >&2
cmake --preset release >/dev/null
cmake --build --preset release --target subsetmax subsetmax_gen subsetmax_read_floor subsetmax_kernel_speed >/dev/null
echo done >&2
exec python3 bench/run.py "${args[@]}"
