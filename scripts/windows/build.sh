#!/usr/bin/env bash
# The Windows build: morvane.exe cross-built with MinGW-w64 against the libraries of
# deps.sh, packed with everything it needs into dist/Morvane-windows-x64.zip.
#
#   scripts/windows/build.sh [--tests]
#
# build-windows/ holds the distributed program (runtime root in %LOCALAPPDATA%\Morvane);
# with --tests, build-windows-tests/ holds instead one build with the unit tests, which its
# ctest runs under Wine (scripts/windows/wine-run.sh), the development program they start
# and the distributed program of the package (bin/distributed/): the sources compile once.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

with_tests=0
for argument in "$@"; do
  case "$argument" in
    --tests) with_tests=1 ;;
    *) echo "windows: unknown option '$argument' (try --tests)" >&2; exit 2 ;;
  esac
done

MORVANE_WINDOWS_PREFIX="$(bash "$MORVANE_ROOT/scripts/windows/deps.sh")"
export MORVANE_WINDOWS_PREFIX

# Configures and builds one Windows build folder; extra arguments go to cmake. Configured
# every time (a few seconds), so a changed option or set of libraries always takes effect.
build_folder() {
  local dir="$1"
  shift
  # A folder configured against another set of libraries starts afresh.
  if [ "$(cat "$dir/morvane-windows-prefix" 2>/dev/null)" != "$MORVANE_WINDOWS_PREFIX" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  mkdir -p "$dir"
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$MORVANE_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$MORVANE_ROOT/scripts/windows/mingw-toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
    "${launcher[@]}" "$@" >"$dir/morvane-configure.log" 2>&1 || { cat "$dir/morvane-configure.log" >&2; exit 1; }
  printf '%s\n' "$MORVANE_WINDOWS_PREFIX" >"$dir/morvane-windows-prefix"
  nice -n 10 cmake --build "$dir" --parallel "$MORVANE_JOBS" >&2
}

started=$SECONDS
if [ "$with_tests" -eq 0 ]; then
  log_step "windows: building morvane.exe"
  build_folder "$MORVANE_WINDOWS_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMORVANE_DISTRIBUTED=ON \
    -DMORVANE_BUILD_TESTS=OFF
  program="$MORVANE_WINDOWS_BUILD_DIR/bin/morvane.exe"
else
  log_step "windows: building morvane.exe and the unit tests"
  build_folder "$MORVANE_WINDOWS_TEST_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DMORVANE_BUILD_BROWSER_TESTS=OFF -DMORVANE_BUILD_DISTRIBUTED_PROGRAM=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="env;MORVANE_WINDOWS_TEST_BUILD_DIR=$MORVANE_WINDOWS_TEST_BUILD_DIR;$MORVANE_ROOT/scripts/windows/wine-run.sh"
  # The tests find their DLLs and plugins beside them, as on Windows, and whoever runs
  # them needs no access to the libraries' prefix.
  bash "$MORVANE_ROOT/scripts/windows/deploy.sh" "$MORVANE_WINDOWS_TEST_BUILD_DIR/tests" \
    "$MORVANE_WINDOWS_TEST_BUILD_DIR"/tests/*.exe "$MORVANE_WINDOWS_TEST_BUILD_DIR"/bin/*.exe
  # The program the tests start (tests/unit/app) runs from bin/.
  bash "$MORVANE_ROOT/scripts/windows/deploy.sh" "$MORVANE_WINDOWS_TEST_BUILD_DIR/bin" \
    "$MORVANE_WINDOWS_TEST_BUILD_DIR"/bin/*.exe
  program="$MORVANE_WINDOWS_TEST_BUILD_DIR/bin/distributed/morvane.exe"
fi

bash "$MORVANE_ROOT/scripts/windows/package.sh" "$program" "$MORVANE_WINDOWS_ZIP"
record_stage "Windows build" $((SECONDS - started))
