#!/usr/bin/env bash
# Builds the release program and runs the benchmark (bench/run.py). --help
# lists the options; it installs and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TXT'
usage: bench/run.sh [--quick] [--runs N] [--check] [--write] [--data DIR]

Times subsetmax against `wc -l` doing the same read (a file on all CPUs and on one, a
pipe, each kernel the CPU runs, the Windows program under Wine when it is built), its
start-up, and --exhaustive against the default mode; prints the tables.

  --quick     10^6 items, searches up to 22 items, 5 runs: about a minute; no goals
  --runs N    alternating runs per comparison (default 11)
  --check     exit 1 when a goal is missed (at the full 10^7 items)
  --write     also write the tables into README.md and the plot into bench/time-vs-n.svg
  --data DIR  where the inputs are made and kept (default build/bench-data): 300 MB,
              30 MB with --quick

Installs what it needs first (cmake, ninja, g++, python3, gnuplot, GNU time), then builds
the preset release.
TXT
}
args=("$@")
while (($#)); do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --quick|--check|--write) shift ;;
    --runs|--data)
      [[ $# -ge 2 ]] || { echo "bench/run.sh: $1 needs a value" >&2; echo "usage: bench/run.sh [--quick] [--runs N] [--check] [--write] [--data DIR] (--help for more)" >&2; exit 2; }
      shift 2 ;;
    *) echo "bench/run.sh: unknown argument '$1'" >&2
       echo "usage: bench/run.sh [--quick] [--runs N] [--check] [--write] [--data DIR] (--help for more)" >&2
       exit 2 ;;
  esac
done
scripts/install-deps.sh bench
echo "building the preset release" >&2
cmake --preset release >/dev/null
cmake --build --preset release --target subsetmax subsetmax_gen subsetmax_read_floor >/dev/null
exec python3 bench/run.py "${args[@]}"
