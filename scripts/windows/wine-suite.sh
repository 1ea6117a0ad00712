#!/usr/bin/env bash
# Runs under Wine, as the user who owns the test build's Wine prefix and under a display:
# the Windows unit tests through ctest (ARGS go to ctest) and, beside them, the check of the package.
# Records the package's verdict in Testing/package-check; exits 1 when anything failed.
# Called by test.sh, which prepares the folders and reports.
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

build="$MORVANE_WINDOWS_TEST_BUILD_DIR"
zip="$MORVANE_WINDOWS_ZIP"
ctest_arguments=("$@")
# Under Wine the tests mostly wait on its window system and process starts (the whole lane
# keeps two cores a fifth busy): even two cores run six at once.
[ ${#ctest_arguments[@]} -eq 0 ] && ctest_arguments=(--parallel "$((MORVANE_JOBS > 6 ? MORVANE_JOBS : 6))")

# The package's own check: unpacked, the program prints its help to whoever started it,
# and its window starts up, creating its runtime folders and database.
package_check() {
  local work
  work="$(mktemp -d)"
  cmake -E chdir "$work" cmake -E tar xf "$zip" || { echo "package: cannot unpack $zip"; return 1; }
  local root="$work/runtime" failed=0 help
  bash "$MORVANE_ROOT/scripts/windows/check-resources.sh" "$work/Morvane/morvane.exe" || failed=1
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
  console_check "$work/Morvane" || failed=1
  batch_check "$work/Morvane" || failed=1
  rm -rf "$work"
  return $failed
}

# The installer, as a new user meets it: a silent install into a fresh Wine prefix, the
# installed program's help and window (its runtime root in %LOCALAPPDATA%\Morvane), its
# Start-menu shortcut and its entry in the user's list of installed programs; then a
# silent uninstall, which removes the program, the shortcut and the entry and leaves the
# runtime root with its photographs and database.
installer_check() {
  local setup="$1" work
  work="$(mktemp -d)"
  (
    wine_environment "$work/prefix"
    # Wine would also copy the shortcut into the test user's own desktop menus.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    wine_start
    local profile="$WINEPREFIX/drive_c/users/$(id -un)"
    local installed="$profile/AppData/Local/Programs/Morvane" root="$profile/AppData/Local/Morvane"
    local shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Morvane.lnk"
    local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane'
    if ! timeout 180 wine "$(windows_path "$setup")" /S >"$work/install.log" 2>&1 || [ ! -f "$installed/morvane.exe" ]; then
      echo "installer: the silent install put no morvane.exe into $installed"
      tail -n 5 "$work/install.log" | sed 's/^/    /'
      exit 1
    fi
    local failed=0 help
    [ -f "$shortcut" ] || { echo "installer: no Start-menu shortcut \"Morvane\""; failed=1; }
    wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
      { echo "installer: no entry for Morvane in the list of installed programs"; failed=1; }
    help="$(cd "$installed" && timeout 60 wine morvane.exe --help 2>&1)"
    [[ "$help" == *--batch* ]] || { echo "installer: the installed morvane.exe --help printed no usage"; failed=1; }
    (cd "$installed" && exec wine morvane.exe) >"$work/window.log" 2>&1 &
    local window=$! waited=0
    while [ ! -f "$root/data/morvane.db" ] && [ $waited -lt 60 ] && kill -0 $window 2>/dev/null; do
      sleep 1
      waited=$((waited + 1))
    done
    if [ ! -f "$root/data/morvane.db" ]; then
      echo "installer: the installed program's window made no runtime root in %LOCALAPPDATA%\\Morvane:"
      tail -n 5 "$work/window.log" | sed 's/^/    /'
      failed=1
    fi
    kill $window 2>/dev/null
    wait $window 2>/dev/null
    mkdir -p "$root/input" && cp "$MORVANE_ROOT/tests/fixtures/photo_portrait.png" "$root/input/"
    # The uninstaller runs from a copy of itself and returns at once: wait for its work.
    timeout 60 wine "$(windows_path "$installed/uninstall.exe")" /S >"$work/uninstall.log" 2>&1
    waited=0
    while [ -e "$installed" ] && [ $waited -lt 60 ]; do
      sleep 1
      waited=$((waited + 1))
    done
    if [ -e "$installed" ]; then
      echo "installer: the silent uninstall left $installed:"
      (cd "$installed" && find . | head -n 5 | sed 's/^/    /')
      failed=1
    fi
    [ ! -e "$shortcut" ] || { echo "installer: the uninstall left the Start-menu shortcut"; failed=1; }
    ! wine reg query "$key" >/dev/null 2>&1 || { echo "installer: the uninstall left the entry in the list of installed programs"; failed=1; }
    if [ ! -f "$root/data/morvane.db" ] || [ ! -f "$root/input/photo_portrait.png" ]; then
      echo "installer: the uninstall removed the runtime root's database or photographs"
      failed=1
    fi
    [ $failed -eq 0 ] && echo "installer: silent install, the installed program's help and window, its shortcut and uninstall entry, and a silent uninstall that kept the runtime root, under Wine"
    wine_stop
    exit $failed
  )
  local status=$?
  rm -rf "$work"
  return $status
}

# Started from a console in a Korean locale (code page 949), the program reads a Korean
# --runtime-root and shows the Korean letters of its start-up failure line in that console.
# The console is a pseudo-terminal (script), wide enough that the line is not wrapped.
console_check() {
  local program_dir="$1" work locales
  if ! command -v script >/dev/null 2>&1; then
    echo "console: skipped, no script (util-linux) for a pseudo-terminal"
    return 0
  fi
  work="$(mktemp -d)"
  locales="$WINEPREFIX/locales"
  mkdir -p "$locales"
  [ -d "$locales/ko_KR.UTF-8" ] || localedef -i ko_KR -f UTF-8 "$locales/ko_KR.UTF-8" >/dev/null 2>&1
  local root="$work/사용자/Morvane"
  mkdir -p "$root"
  echo '{"bogus_key": 1}' >"$root/config.json"
  local expected="Morvane could not start: $(windows_path "$root")\\config.json: Unknown configuration keys: bogus_key"
  (cd "$program_dir" && LOCPATH="$locales" LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8 timeout 60 \
    script -qec "stty cols 250; wine cmd /c \"morvane.exe --runtime-root $(windows_path "$root") --batch\"" \
    "$work/console.log" </dev/null >/dev/null 2>&1)
  local shown failed=0
  # The console's own cursor moves and colours out, its cursor steps forward as blanks.
  shown="$(sed 's/\x1b\[1C/ /g; s/\x1b\[[?0-9;]*[a-zA-Z]//g; s/\r//g' "$work/console.log")"
  if [[ "$shown" != *"$expected"* ]]; then
    echo "console: morvane.exe did not show its Korean start-up line in a Korean console:"
    printf '%s\n' "$shown" | grep -v '^Script ' | tail -n 4 | sed 's/^/    /'
    failed=1
  else
    echo "console: morvane.exe took a Korean --runtime-root and showed its line in a Korean console"
  fi
  rm -rf "$work"
  return $failed
}

# An image file by its first bytes (PNG, JPEG or WebP), as a result must be.
is_image_file() {
  local head
  head="$(od -An -tx1 -N12 "$1" 2>/dev/null | tr -d ' \n')"
  [[ "$head" == 89504e470d0a1a0a* || "$head" == ffd8ff* || ("$head" == 52494646* && "$head" == *57454250) ]]
}

# One photograph through `morvane.exe --batch` of the package against the simulator, with
# Linux Chromium started through scripts/windows/chromium-for-wine.sh (which puts a proxy
# between the program and the browser for the Windows paths of its DevTools messages): the
# photograph must succeed, its result be an image in the output folder, its source be moved
# to the completed folder, and the program must end after its summary line (it must not
# hang as it unloads).
batch_check() {
  local program_dir="$1" simulator="$MORVANE_BUILD_DIR/bin/morvane-chat-sim"
  if [ ! -x "$simulator" ]; then
    echo "batch: skipped, no simulator at $simulator (./morvane build makes it)"
    return 0
  fi
  if ! command -v node >/dev/null 2>&1; then
    echo "batch: skipped, no node on PATH for the harness's DevTools proxy"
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
  local photo=photo_portrait.png
  mkdir -p "$work/root/input"
  cp "$MORVANE_ROOT/tests/fixtures/$photo" "$work/root/input/"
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
  "upload_timeout_seconds": 30,
  "new_chat_timeout_seconds": 30,
  "response_start_timeout_seconds": 30,
  "max_generation_wait_seconds": 90,
  "dom_stable_seconds": 0.25,
  "delay_between_jobs_seconds": 0
}
JSON
  # Run as the README says a batch's lines go to a file: cmd waits for the window program
  # and gives it the file for standard output and error.
  (cd "$program_dir" && MORVANE_WINE_BROWSER_PID_FILE="$work/browser.pid" exec wine cmd /c \
    "morvane.exe --runtime-root $(windows_path "$work/root") --batch > $(windows_path "$work/batch.out") 2>&1") \
    >"$work/batch.err" 2>&1 &
  local batch=$! failed=0
  waited=0
  while ! grep -q '^batch:' "$work/batch.out" 2>/dev/null && [ $waited -lt 300 ] && kill -0 $batch 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
  done
  local summary line report
  summary="$(grep -m 1 '^batch:' "$work/batch.out" | tr -d '\r')"
  line="$(grep -m 1 "^\[1/1\] $photo " "$work/batch.out" | tr -d '\r')"
  waited=0
  while kill -0 $batch 2>/dev/null && [ $waited -lt 60 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  local code="" results=() entry
  kill -0 $batch 2>/dev/null || { wait $batch; code=$?; }
  # The last line, on standard error, once the program has ended.
  report="$(grep -m 1 '^report: ' "$work/batch.out" | tr -d '\r')"
  # The output folder holds the results, and the reports in a folder of their own.
  for entry in "$work/root/output/"*; do [ -f "$entry" ] && results+=("$entry"); done
  if [ -z "$summary" ]; then
    echo "batch: morvane.exe --batch printed no summary line:"
    grep -v -i dbus "$work/batch.out" "$work/batch.err" | tail -n 8 | sed 's/^/    /'
    failed=1
  elif kill -0 $batch 2>/dev/null; then
    echo "batch: morvane.exe --batch did not end within a minute after \"$summary\""
    failed=1
  elif [[ "$line" != "[1/1] $photo SUCCESS "* || "$summary" != *" success=1 "* || "$code" != 0 ]]; then
    echo "batch: the photograph did not succeed under Wine (exit status $code): ${line:-no photograph line} / $summary"
    grep -h -i 'error\|fail\|timeout' "$work/root/logs/"*.log 2>/dev/null | tail -n 6 | sed 's/^/    /'
    failed=1
  elif [ -z "$report" ]; then
    echo "batch: the file that standard output and error were redirected to lacks the report line:"
    sed 's/^/    /' "$work/batch.out" | tail -n 8
    failed=1
  elif [ ${#results[@]} -ne 1 ] || ! is_image_file "${results[0]}"; then
    echo "batch: the output folder holds no single image result after \"$line\":"
    ls -la "$work/root/output" 2>&1 | sed 's/^/    /'
    failed=1
  elif [ -e "$work/root/input/$photo" ] || [ ! -f "$work/root/completed/$photo" ]; then
    echo "batch: the photograph was not moved from input to completed after \"$line\""
    failed=1
  else
    echo "batch: morvane.exe --batch ran a photograph to SUCCESS through Linux Chromium on the simulator, ended after \"$summary\" and left every line in the file its output went to"
  fi
  kill $batch 2>/dev/null
  wait $batch 2>/dev/null
  [ -f "$work/browser.pid" ] && kill "$(cat "$work/browser.pid")" 2>/dev/null
  kill $sim 2>/dev/null
  wait $sim 2>/dev/null
  rm -rf "$work"
  return $failed
}

# The package's and the installer's checks; records their verdict in Testing/package-check.
package_checks() {
  local package=ok status=0 setup
  if [ ! -f "$zip" ]; then
    package="missing ($zip)"
    status=1
  elif ! package_check; then
    package=FAILED
    status=1
  fi
  setup="$(windows_setup_path "$zip")"
  if [ ! -f "$setup" ]; then
    package="$package, installer missing ($setup)"
    status=1
  elif ! installer_check "$setup"; then
    package="$package, installer FAILED"
    status=1
  fi
  echo "$package" >"$build/Testing/package-check"
  return $status
}

wine_environment "$build/wine-$(id -un)"
wine_start
# The package checks mostly wait for Wine to start programs, as the unit tests mostly wait
# on its window system: they run beside the tests, their lines after ctest's report.
checks_log="$(mktemp)"
package_checks >"$checks_log" 2>&1 &
checks=$!
status=0
(cd "$build" && ctest --output-on-failure --timeout 600 "${ctest_arguments[@]}") || status=1
wait $checks || status=1
cat "$checks_log"
rm -f "$checks_log"
wine_stop
exit $status
