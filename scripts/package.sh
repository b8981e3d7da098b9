#!/usr/bin/env bash
# Builds the release packages into build/packages: subsetmax's .deb, the
# Windows zip and the macOS tarball of harborstub. With "check", also checks
# what is in them (the .deb unpacked and run, its manual page rendered,
# lintian; the images in the zip and the tarball).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

# Build trees of their own, without tests: a package needs none of the test
# tools, and the presets' own trees are left as the tests configured them.
out=build/packages
rm -rf "$out"
mkdir -p "$out"
for preset in release windows macos; do
  echo "--- package: $preset"
  tree=build/package/$preset
  cmake --preset "$preset" -B "$tree" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$tree" >/dev/null
  rm -rf "$tree/packages"
  (cd "$tree" && cpack >/dev/null)
  cp "$tree/packages/"*.{deb,zip,tar.gz} "$out/" 2>/dev/null || true
done
ls "$out"

if [[ ${1:-} == check ]]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/release/CMakeCache.txt)
  python3 tests/packages/check_packages.py --packages "$out" --example examples/items.txt \
    --macos-image build/package/macos/bin/universal/harborstub --version "$version"
fi
