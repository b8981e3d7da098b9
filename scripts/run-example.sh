#!/usr/bin/env bash
# Builds subsetmax alone (build/release/bin/subsetmax) and runs it on the
# bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
case "${1:-}" in
  "") ;;
  -h|--help)
    echo "usage: scripts/run-example.sh"
    echo "Builds subsetmax (preset release, into build/release) and runs it with --explain on"
    echo "examples/items.txt. Installs cmake, ninja, g++ and python3 first where missing."
    exit 0 ;;
  *) usage_error scripts/run-example.sh scripts/run-example.sh "unknown argument '$1'" ;;
esac
scripts/install-deps.sh run
step "configuring (preset release)" cmake --preset release
step "building subsetmax" cmake --build --preset release
echo "subsetmax --explain examples/items.txt:"
build/release/bin/subsetmax --explain examples/items.txt
