#!/usr/bin/env bash
# Builds the release packages into build/packages: subsetmax's .debs for
# amd64 and arm64, the Windows zip and the macOS tarball of harborstub, each
# with its .sha256.
# With "check", also checks what is in them (the .deb unpacked and run, its
# manual page rendered, lintian; the images in the zip and the tarball).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
check=false
case "${1:-}" in
  "") ;;
  check) check=true ;;
  -h|--help)
    echo "usage: scripts/package.sh [check]"
    echo "Builds subsetmax_VERSION_amd64.deb, subsetmax_VERSION_arm64.deb, subsetmax-VERSION-win32.zip"
    echo "and harborstub-VERSION-macos-universal.tar.gz, each with a .sha256, into build/packages."
    echo "With check, then checks their contents. Installs the cross compilers, clang and LLVM 19,"
    echo "dpkg-dev and lintian first where missing."
    exit 0 ;;
  *) usage_error scripts/package.sh "scripts/package.sh [check]" "unknown argument '$1'" ;;
esac
[[ $# -le 1 ]] || usage_error scripts/package.sh "scripts/package.sh [check]" "one argument at most"
scripts/install-deps.sh package

# Build trees of their own, without tests: a package needs none of the test
# tools, and the presets' own trees are left as the tests configured them.
out=build/packages
rm -rf "$out"
mkdir -p "$out"
for preset in release arm64-linux windows macos; do
  tree=build/package/$preset
  # CMake takes a toolchain's compilers only when a tree is first
  # configured: a tree older than the presets or toolchains is made anew.
  if [[ -f $tree/CMakeCache.txt && -n $(find CMakePresets.json cmake -newer "$tree/CMakeCache.txt" -print -quit) ]]; then
    rm -rf "$tree"
  fi
  step "configuring the $preset package" cmake --preset "$preset" -B "$tree" -DBUILD_TESTING=OFF
  step "building the $preset package" cmake --build "$tree"
  rm -rf "$tree/packages"
  step "packing the $preset package" bash -c "cd '$tree' && cpack"
  cp "$tree/packages/"*.{deb,zip,tar.gz} "$tree/packages/"*.sha256 "$out/" 2>/dev/null || true
done
ls "$out"

if $check; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/release/CMakeCache.txt)
  python3 tests/packages/check_packages.py --packages "$out" --example examples/items.txt \
    --macos-image build/package/macos/bin/universal/harborstub --version "$version"
fi
