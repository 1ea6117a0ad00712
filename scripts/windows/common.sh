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

# A Windows path for a Unix one, through Wine's Z: drive (the whole Unix file system).
windows_path() {
  local path
  path="$(realpath -m "$1")"
  printf 'Z:%s\n' "${path//\//\\}"
}

# The environment every Windows program of ours runs in under Wine: a private prefix, no
# debug chatter, no offer to install Mono or Gecko, and the libraries' DLLs and Qt's plugins.
wine_environment() {
  local wine_prefix="$1"
  export WINEPREFIX="$wine_prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
  # The compiler's runtime DLLs (libstdc++, libgcc, winpthread) come from its own folders.
  local runtime dll
  runtime="$(windows_path "$(dirname "$("$MORVANE_MINGW_CXX" -print-file-name=libstdc++-6.dll)")")"
  dll="$("$MORVANE_MINGW_CXX" -print-file-name=libwinpthread-1.dll)"
  runtime+=";$(windows_path "$(dirname "$dll")")"
  WINEPATH="$runtime"
  export WINEPATH
  if [ -n "${MORVANE_WINDOWS_PREFIX:-}" ]; then
    WINEPATH="$(windows_path "$MORVANE_WINDOWS_PREFIX/bin");$runtime"
    QT_PLUGIN_PATH="$(windows_path "$MORVANE_WINDOWS_PREFIX/plugins")"
    export WINEPATH QT_PLUGIN_PATH
  fi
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
