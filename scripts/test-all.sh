#!/usr/bin/env bash
# Builds every preset and runs every test. Every preset runs even after a
# failure; the last line counts what really passed and failed, and the exit
# status is non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test || exit 1

# macos first: the native preset's loader harness runs the image it built.
presets=(macos native sanitize windows fuzz)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
passed=0 failed=0 broken=()
for p in "${presets[@]}"; do
  echo "=== $p"
  # Warnings fail the build here, not in everyday builds.
  extra=()
  [[ $p == native ]] && extra=(-DHARBORSTUB_MACHO_IMAGE="$PWD/build/macos/bin/harborstub")
  if ! cmake --preset "$p" -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON "${extra[@]}" >/dev/null ||
     ! cmake --build --preset "$p"; then
    echo "=== $p: the build failed"
    failed=$((failed + 1)) broken+=("$p (build)")
    continue
  fi
  ctest --preset "$p" 2>&1 | tee "$log"
  summary=$(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
  if [[ -z $summary ]]; then  # ctest itself gave up
    failed=$((failed + 1)) broken+=("$p (ctest)")
    continue
  fi
  read -r f t <<<"$summary"
  passed=$((passed + t - f)) failed=$((failed + f))
  [[ $f -eq 0 ]] || broken+=("$p")
done

echo "=== packages"
if scripts/package.sh check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)) broken+=("packages")
fi

echo "presets: ${presets[*]}"
[[ ${#broken[@]} -eq 0 ]] || echo "failed in: ${broken[*]}"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
