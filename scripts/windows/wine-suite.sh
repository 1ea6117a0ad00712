#!/usr/bin/env bash
# Runs under Wine, as the user who owns the test build's Wine prefix and under a display:
# the Windows unit tests through ctest (ARGS go to ctest), then the check of the package.
# Records the package's verdict in Testing/package-check; exits 1 when anything failed.
# Called by test.sh, which prepares the folders and reports.
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

build="$MORVANE_WINDOWS_TEST_BUILD_DIR"
zip="$MORVANE_WINDOWS_ZIP"
ctest_arguments=("$@")
[ ${#ctest_arguments[@]} -eq 0 ] && ctest_arguments=(--parallel "$MORVANE_JOBS")

# The package's own check: unpacked, the program prints its help to whoever started it,
# and its window starts up, creating its runtime folders and database.
package_check() {
  local work
  work="$(mktemp -d)"
  cmake -E chdir "$work" cmake -E tar xf "$zip" || { echo "package: cannot unpack $zip"; return 1; }
  local root="$work/runtime" failed=0 help
  help="$(cd "$work/Morvane" && timeout 60 wine morvane.exe --help 2>&1)"
  if [[ "$help" != *--batch* ]]; then
    echo "package: morvane.exe --help printed no usage:"
    printf '%s\n' "$help" | tail -n 5 | sed 's/^/    /'
    failed=1
  fi
  (cd "$work/Morvane" && exec wine morvane.exe --runtime-root "$(windows_path "$root")") \
    >"$work/window.log" 2>&1 &
  local window=$! waited=0
  while [ ! -f "$root/data/morvane.db" ] && [ $waited -lt 60 ] && kill -0 $window 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
  done
  sleep 3
  if ! kill -0 $window 2>/dev/null; then
    echo "package: the window of morvane.exe ended by itself:"
    tail -n 5 "$work/window.log" | sed 's/^/    /'
    failed=1
  elif [ ! -f "$root/data/morvane.db" ] || [ ! -d "$root/input" ] || [ ! -d "$root/logs" ]; then
    echo "package: morvane.exe started but made no runtime folders and database in $root"
    failed=1
  else
    echo "package: morvane.exe --help and its window started under Wine"
  fi
  kill $window 2>/dev/null
  wait $window 2>/dev/null
  rm -rf "$work"
  return $failed
}

wine_environment "$build/wine-$(id -un)"
wine_start
status=0
(cd "$build" && ctest --output-on-failure --timeout 600 "${ctest_arguments[@]}") || status=1
package=ok
if [ ! -f "$zip" ]; then
  package="missing ($zip)"
  status=1
elif ! package_check; then
  package=FAILED
  status=1
fi
wine_stop
echo "$package" >"$build/Testing/package-check"
exit $status
