# Settings shared by the Windows build scripts.
# shellcheck shell=bash

MORVANE_MINGW_TRIPLE=x86_64-w64-mingw32
MORVANE_MINGW_CXX="${MORVANE_MINGW_CXX:-$MORVANE_MINGW_TRIPLE-g++-posix}"
# The Windows libraries, one prefix per set of source versions and compiler.
MORVANE_WINDOWS_CACHE="${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane/windows}"
# Where Debian's source packages come from: the suite of the machine's own archive.
MORVANE_DEBIAN_MIRROR="${MORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
MORVANE_DEBIAN_SECURITY_MIRROR="${MORVANE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
MORVANE_DEBIAN_SUITE="${MORVANE_DEBIAN_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")}"
# The Windows build folders: the distributed program, and a development build with the unit tests.
MORVANE_WINDOWS_BUILD_DIR="${MORVANE_WINDOWS_BUILD_DIR:-$MORVANE_ROOT/build-windows}"
MORVANE_WINDOWS_TEST_BUILD_DIR="${MORVANE_WINDOWS_TEST_BUILD_DIR:-$MORVANE_ROOT/build-windows-tests}"
# The package.
MORVANE_WINDOWS_ZIP="${MORVANE_WINDOWS_ZIP:-$MORVANE_ROOT/dist/Morvane-windows-x64.zip}"

# The installer made beside a package.
windows_setup_path() {
  printf '%s/Morvane-Setup-x64.exe\n' "$(dirname "$1")"
}

# The program's version, as CMakeLists.txt declares it.
morvane_version() {
  sed -n 's/^project(Morvane VERSION \([0-9.]*\).*/\1/p' "$MORVANE_ROOT/CMakeLists.txt"
}

# A Windows path for a Unix one, through Wine's Z: drive (the whole Unix file system).
windows_path() {
  local path
  path="$(realpath -m "$1")"
  printf 'Z:%s\n' "${path//\//\\}"
}

# The environment every Windows program of ours runs in under Wine: a private prefix, no
# debug chatter and no offer to install Mono or Gecko. Programs find their DLLs and Qt's
# plugins beside them (deploy.sh).
wine_environment() {
  export WINEPREFIX="$1" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
}

# Creates the Wine prefix if needed and starts its server and services for good, with
# no output of ours open: started by a test, they would keep the test runner's output
# pipe open and the runner would wait for ever. Cheap when they already run; one at a
# time, so parallel tests never boot a new prefix twice. `wine_stop` ends them.
wine_start() {
  mkdir -p "$WINEPREFIX"
  flock -o "$WINEPREFIX/.start.lock" bash -c 'wineserver -p 2>/dev/null; wine cmd /c exit' \
    </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
}

# The Windows lane of the test command (MORVANE_WINDOWS_TESTS: auto, on or off). "tests":
# build the program and the unit tests for Windows and run them under Wine; "compile-check":
# only compile the sources with MinGW-w64 (scripts/windows_check.sh). With auto, the tests
# run when the Windows libraries are built, or when they are not and the machine has at
# least MORVANE_WINDOWS_MIN_CORES cores to build them alongside the Linux build and tests.
MORVANE_WINDOWS_MIN_CORES="${MORVANE_WINDOWS_MIN_CORES:-2}"
windows_test_lane() {
  case "${MORVANE_WINDOWS_TESTS:-auto}" in
    on) echo tests ;;
    off) echo compile-check ;;
    *)
      # The core count first: the status reads Debian's source lists, fetching them when old.
      if [ "$(nproc)" -ge "$MORVANE_WINDOWS_MIN_CORES" ] ||
        bash "$MORVANE_ROOT/scripts/windows/deps.sh" --status >/dev/null 2>&1; then
        echo tests
      else
        echo compile-check
      fi
      ;;
  esac
}
