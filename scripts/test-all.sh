#!/usr/bin/env bash
# Builds every preset and runs every test, then builds and checks the release
# packages. Every preset runs even after a failure; the last line counts what
# passed and failed, from ctest's own records, and the exit status is
# non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") ;;
  -h|--help)
    echo "usage: scripts/test-all.sh"
    echo "Builds the presets macos, native, arm64-linux, sanitize, windows and fuzz with warnings as errors"
    echo "(their ci-* workflows), runs all their tests, then makes and checks the release packages."
    echo "Installs the Debian packages it needs first. Ends with a line 'N passed, M failed'."
    exit 0 ;;
  *) echo "scripts/test-all.sh: unknown argument '$1'" >&2
     echo "usage: scripts/test-all.sh (--help for more)" >&2
     exit 2 ;;
esac
scripts/install-deps.sh test || exit 1

# macos first: the loader harnesses of native and arm64-linux run the
# images it built.
presets=(macos native arm64-linux sanitize windows fuzz)
passed=0 failed=0 skipped=0 broken=()
for p in "${presets[@]}"; do
  echo "=== $p"
  junit=build/ci-$p/junit.xml
  rm -f "$junit"
  cmake --workflow --preset "ci-$p"
  # Passed, failed and skipped, as ctest recorded them.
  if ! counts=$(python3 - "$junit" 2>/dev/null <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cases = root.findall(".//testcase")
failed = sum(1 for c in cases if c.get("status") == "fail")
skipped = sum(1 for c in cases if c.get("status") in ("notrun", "disabled"))
print(len(cases) - failed - skipped, failed, skipped)
PY
  ); then
    echo "=== $p: no test ran (the configure or build failed)"
    failed=$((failed + 1)) broken+=("$p (build)")
    continue
  fi
  read -r ok bad skip <<<"$counts"
  passed=$((passed + ok)) failed=$((failed + bad)) skipped=$((skipped + skip))
  [[ $bad -eq 0 ]] || broken+=("$p")
done

echo "=== packages"
if scripts/package.sh check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)) broken+=("packages")
fi

echo "presets: ${presets[*]}; skipped where this machine cannot run them: $skipped"
[[ ${#broken[@]} -eq 0 ]] || echo "failed in: ${broken[*]}"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
