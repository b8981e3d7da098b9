#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing, without
# their recommends. Says what it installs first; apt's logs go to
# build/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
usage="scripts/install-deps.sh run|test|bench|package|repl"

build_pkgs=(cmake ninja-build g++ python3)
# g++ for its C++ library: clang builds the program (preset release).
run_pkgs=("${build_pkgs[@]}" clang-19)
# The release packages: the Windows, macOS and aarch64 cross builds (the
# arm64 .deb's program checked under qemu), and what makes and checks a .deb.
package_pkgs=("${run_pkgs[@]}" g++-mingw-w64-i686 lld-19 llvm-19
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user dpkg-dev lintian groff-base mandoc)
# The arm64 image's own code runs under qemu's user mode, in a harness built
# for aarch64 Linux; gdb-multiarch reaches it through qemu's gdb stub.
test_pkgs=("${package_pkgs[@]}" googletest libgtest-dev wine wine32:i386 clang-14 lld-14 llvm-14 lldb-14
  llvm-14-tools libclang-rt-14-dev gdb zlib1g-dev libncurses-dev bsdutils
  gdb-multiarch strace)
bench_pkgs=("${run_pkgs[@]}" gnuplot-nox time util-linux)
repl_pkgs=("${build_pkgs[@]}" lldb-14 zlib1g-dev libncurses-dev)

case "${1:-}" in
  run) want=("${run_pkgs[@]}") ;;
  test) want=("${test_pkgs[@]}") ;;
  bench) want=("${bench_pkgs[@]}") ;;
  package) want=("${package_pkgs[@]}") ;;
  repl) want=("${repl_pkgs[@]}") ;;
  -h|--help)
    echo "usage: $usage"
    echo "Installs the Debian packages that scripts/run-example.sh (run), test-all.sh (test),"
    echo "bench/run.sh (bench), package.sh (package) or repl-example.sh (repl) need, those missing"
    echo "only; as another user than root, through sudo."
    exit 0 ;;
  "") usage_error scripts/install-deps.sh "$usage" "which task's packages?" ;;
  *) usage_error scripts/install-deps.sh "$usage" "unknown task '$1'" ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${want[@]}"; do
  # A python3 outside Debian's packages will do.
  if [[ $p == python3 ]] && command -v python3 >/dev/null; then continue; fi
  installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing ${#missing[@]} Debian packages and what they need (the first time takes minutes):" >&2
echo "  ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for Wine)" "${sudo[@]}" dpkg --add-architecture i386
fi
step "apt-get update" "${sudo[@]}" apt-get update
step "apt-get install" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
