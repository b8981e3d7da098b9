#!/usr/bin/env bash
# Builds the release packages into build/packages: subsetmax's .deb, the
# Windows zip and the macOS tarball of harborstub. With "check", also checks
# what is in them (the .deb unpacked and run, its manual page rendered,
# lintian; the images in the zip and the tarball).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

out=build/packages
rm -rf "$out"
mkdir -p "$out"
for preset in release windows macos; do
  echo "--- package: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" >/dev/null
  rm -rf "build/$preset/packages"
  (cd "build/$preset" && cpack >/dev/null)
  cp "build/$preset/packages/"*.{deb,zip,tar.gz} "$out/" 2>/dev/null || true
done
ls "$out"

if [[ ${1:-} == check ]]; then
  python3 tests/packages/check_packages.py --packages "$out" --example examples/items.txt \
    --macos-image build/macos/bin/harborstub
fi
