#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing.
# Usage: scripts/install-deps.sh run|test|bench|package|repl
set -euo pipefail

run_pkgs=(cmake ninja-build g++ python3)
# The three release packages: the Windows and macOS cross builds, and what
# makes and checks a .deb.
package_pkgs=("${run_pkgs[@]}" g++-mingw-w64-i686 clang-19 lld-19 llvm-19
  dpkg-dev lintian groff-base)
# The arm64 image's own code runs under qemu's user mode, in a harness built
# for aarch64 Linux; gdb-multiarch reaches it through qemu's gdb stub.
test_pkgs=("${package_pkgs[@]}" googletest libgtest-dev wine wine32:i386 clang-14 lld-14 llvm-14 lldb-14
  llvm-14-tools libclang-rt-14-dev gdb zlib1g-dev libncurses-dev bsdutils
  qemu-user g++-aarch64-linux-gnu libc6-dev-arm64-cross gdb-multiarch)
bench_pkgs=("${run_pkgs[@]}" gnuplot-nox time util-linux)
repl_pkgs=("${run_pkgs[@]}" lldb-14 zlib1g-dev libncurses-dev)

case "${1:-}" in
  run) want=("${run_pkgs[@]}") ;;
  test) want=("${test_pkgs[@]}") ;;
  bench) want=("${bench_pkgs[@]}") ;;
  package) want=("${package_pkgs[@]}") ;;
  repl) want=("${repl_pkgs[@]}") ;;
  *) echo "usage: $0 run|test|bench|package|repl" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${want[@]}"; do
  # A python3 outside Debian's packages will do.
  if [[ $p == python3 ]] && command -v python3 >/dev/null; then continue; fi
  installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
  "${missing[@]}" >&2
