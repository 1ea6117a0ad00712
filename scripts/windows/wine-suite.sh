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
  batch_check "$work/Morvane" || failed=1
  rm -rf "$work"
  return $failed
}

# One photograph through `morvane.exe --batch` of the package against the simulator, with
# Linux Chromium started through scripts/windows/chromium-for-wine.sh: the Windows program
# starts the browser, drives its page over the debugging port, prints its summary line and
# then ends (it must not hang as it unloads). The photograph's own outcome is not judged:
# its Windows path reaches the Linux browser's file chooser, which cannot open it.
batch_check() {
  local program_dir="$1" simulator="$MORVANE_BUILD_DIR/bin/morvane-chat-sim"
  if [ ! -x "$simulator" ]; then
    echo "batch: skipped, no simulator at $simulator (./morvane build makes it)"
    return 0
  fi
  local work
  work="$(mktemp -d)"
  "$simulator" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
  local sim=$! url="" waited=0
  while [ -z "$url" ] && [ $waited -lt 100 ]; do
    url="$(head -n 1 "$work/sim.out" 2>/dev/null)"
    sleep 0.1
    waited=$((waited + 1))
  done
  mkdir -p "$work/root/input"
  cp "$MORVANE_ROOT/tests/fixtures/photo_portrait.png" "$work/root/input/"
  local browser
  browser="$(windows_path "$MORVANE_ROOT/scripts/windows/chromium-for-wine.sh")"
  browser="${browser//\\/\\\\}"  # a JSON string
  cat >"$work/root/config.json" <<JSON
{
  "chatgpt_url": "$url",
  "browser_type": "chromium",
  "browser_executable_path": "$browser",
  "allow_browser_fallback": false,
  "browser_graceful_shutdown_seconds": 5,
  "upload_timeout_seconds": 10,
  "new_chat_timeout_seconds": 10,
  "response_start_timeout_seconds": 20,
  "max_generation_wait_seconds": 60,
  "dom_stable_seconds": 0.25,
  "delay_between_jobs_seconds": 0
}
JSON
  (cd "$program_dir" && MORVANE_WINE_BROWSER_PID_FILE="$work/browser.pid" exec wine morvane.exe \
    --runtime-root "$(windows_path "$work/root")" --batch) >"$work/batch.out" 2>"$work/batch.err" &
  local batch=$! failed=0
  waited=0
  while ! grep -q '^batch:' "$work/batch.out" && [ $waited -lt 240 ] && kill -0 $batch 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
  done
  local summary
  summary="$(grep -m 1 '^batch:' "$work/batch.out")"
  waited=0
  while kill -0 $batch 2>/dev/null && [ $waited -lt 60 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  if [ -z "$summary" ]; then
    echo "batch: morvane.exe --batch printed no summary line:"
    grep -v -i dbus "$work/batch.out" "$work/batch.err" | tail -n 8 | sed 's/^/    /'
    failed=1
  elif kill -0 $batch 2>/dev/null; then
    echo "batch: morvane.exe --batch did not end within a minute after \"$summary\""
    failed=1
  elif ! grep -q 'Browser closed' "$work/root/logs/"*.log 2>/dev/null; then
    echo "batch: morvane.exe --batch ended without having had its browser: $summary"
    failed=1
  else
    echo "batch: morvane.exe --batch drove Linux Chromium on the simulator and ended after \"$summary\""
  fi
  kill $batch 2>/dev/null
  wait $batch 2>/dev/null
  [ -f "$work/browser.pid" ] && kill "$(cat "$work/browser.pid")" 2>/dev/null
  kill $sim 2>/dev/null
  wait $sim 2>/dev/null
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
