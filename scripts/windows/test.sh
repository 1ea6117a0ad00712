#!/usr/bin/env bash
# The Windows lane of the test command: the unit tests of build-windows-tests/ under Wine,
# headless under Xvfb, then the package dist/Morvane-windows-x64.zip unpacked and started
# (--help, then its window for a few seconds). As root, everything runs as the test user.
#
#   scripts/windows/test.sh [CTEST ARGS]      (after scripts/windows/build.sh --tests)
#
# Prints ctest's report, then one line per failing test program with its failed cases, and
# a last line "windows: N of M test programs passed (cases: P passed, F failed, S skipped),
# package: ok|FAILED"; exits 1 when any test or the package check fails.
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

build="$MORVANE_WINDOWS_TEST_BUILD_DIR"
zip="$MORVANE_WINDOWS_ZIP"
[ -f "$build/CTestTestfile.cmake" ] || { echo "windows: no Windows test build in $build" >&2; exit 1; }

runner="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  ensure_test_user
  runner="$MORVANE_TEST_USER"
fi
# The runner writes ctest's records and owns its Wine prefix (Wine refuses a foreign one).
mkdir -p "$build/Testing" "$build/wine-$runner"
[ "$runner" != "$(id -un)" ] && chown -R "$runner" "$build/Testing" "$build/wine-$runner"
log="$build/Testing/Temporary/LastTest.log"
rm -f "$build/Testing/package-check" "$log"

status=0
as_test_user env MORVANE_FORCE_XVFB=1 MORVANE_JOBS="$MORVANE_JOBS" MORVANE_WINDOWS_TEST_BUILD_DIR="$build" MORVANE_WINDOWS_ZIP="$zip" \
  bash -c 'source "$0"; with_display bash "$1" "${@:2}"' "$MORVANE_ROOT/scripts/lib.sh" \
  "$MORVANE_ROOT/scripts/windows/wine-suite.sh" "$@" || status=$?

# One line per failing test program with its failed cases, then the totals.
programs=0
passed_programs=0
cases_passed=0
cases_failed=0
cases_skipped=0
if [ -f "$log" ]; then
  current=""
  declare -A failures
  order=()
  while IFS= read -r line; do
    case "$line" in
      *" Testing: "*) current="${line##* Testing: }"; programs=$((programs + 1)); order+=("$current") ;;
      "Test Passed."*) passed_programs=$((passed_programs + 1)) ;;
      "[       OK ] "*) cases_passed=$((cases_passed + 1)) ;;
      "[  SKIPPED ] "*" ms)") cases_skipped=$((cases_skipped + 1)) ;;
      "[  FAILED  ] "*" ms)")
        cases_failed=$((cases_failed + 1))
        name="${line#\[  FAILED  \] }"
        failures[$current]+="${name%% (*} "
        ;;
    esac
  done <"$log"
  for program in "${order[@]}"; do
    [ -n "${failures[$program]:-}" ] && echo "windows: FAILED $program: ${failures[$program]% }"
  done
fi
package="$(cat "$build/Testing/package-check" 2>/dev/null || echo "not checked")"
echo "windows: $passed_programs of $programs test programs passed (cases: $cases_passed passed, $cases_failed failed, $cases_skipped skipped), package: $package"
exit $((status != 0))
