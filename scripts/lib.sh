# Shared shell functions of the entry script and the benchmark scripts.
# shellcheck shell=bash

MORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORVANE_BUILD_DIR="${MORVANE_BUILD_DIR:-$MORVANE_ROOT/build}"
MORVANE_TEST_USER="${MORVANE_TEST_USER:-morvane-test}"
# Parallel build and test jobs; lower it on a machine shared with other builds.
MORVANE_JOBS="${MORVANE_JOBS:-$(nproc)}"
# ctest's parallel slots. A browser or end-to-end test takes three (PROCESSORS) and mostly
# waits on its page, using about a sixth of a core: even two cores run three of them at once.
MORVANE_TEST_JOBS="${MORVANE_TEST_JOBS:-$((MORVANE_JOBS > 9 ? MORVANE_JOBS : 9))}"

# Debian packages that building, testing, the demo and the benchmarks need.
MORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev qt6-httpserver-dev qt6-image-formats-plugins libgl-dev
  nlohmann-json3-dev libsqlite3-dev libgtest-dev libgmock-dev libssl-dev
  # The history benchmark reads the same rows with the sqlite3 command-line tool.
  sqlite3
  chromium xvfb xauth fonts-nanum imagemagick
  # The program's icon is drawn from its SVG at build time.
  librsvg2-bin
  g++-mingw-w64-x86-64-posix
  # The Windows build and its tests: Debian's sources unpacked, SQLite's amalgamation made
  # with tclsh, and Wine to run the Windows unit tests; the executable's .ico made (and its
  # resources read back) with icoutils, the installer made with NSIS.
  dpkg-dev tcl wine wine64 icoutils nsis
)

log_step() { printf '[morvane] %s\n' "$*" >&2; }

# The seconds each stage of a command took, gathered in the file MORVANE_STAGE_FILE (one
# "NAME<tab>SECONDS" line each) so that the stages of background jobs and of the scripts
# they start count too; nothing is kept while it is unset.
record_stage() {
  [ -n "${MORVANE_STAGE_FILE:-}" ] && printf '%s\t%s\n' "$1" "$2" >>"$MORVANE_STAGE_FILE"
  return 0
}

# One line per recorded stage, in the order given, then the command's total; a stage that
# did not run (or not to its end) prints nothing.
report_stages() {
  local total="$1" name seconds
  shift
  [ -f "${MORVANE_STAGE_FILE:-}" ] || return 0
  for name in "$@"; do
    seconds="$(awk -F '\t' -v name="$name" '$1 == name { sum += $2; found = 1 } END { if (found) print sum }' \
      "$MORVANE_STAGE_FILE")"
    [ -n "$seconds" ] && printf '[morvane] stage %-18s %5d s\n' "$name:" "$seconds"
  done
  printf '[morvane] stage %-18s %5d s\n' "total:" "$total"
}

# Installs whatever is missing; one apt-get update first, and only when needed.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${MORVANE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log_step "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures the build folder once and builds TARGETS (by default everything but the
# benchmarks).
configure_and_build() {
  if [ ! -f "$MORVANE_BUILD_DIR/build.ninja" ]; then
    local launcher=()
    # A compiler cache, when the developer has one, shares work between checkouts.
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$MORVANE_ROOT" -B "$MORVANE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >&2
  fi
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$MORVANE_BUILD_DIR" --parallel "$MORVANE_JOBS" "${targets[@]}" >&2
}

# A path's native narrow string is the ANSI code page on Windows, which garbles
# a Korean file or user name: our code turns paths into text only through
# path_text (UTF-8 or QString). Fails, listing them, on any `.string()` call.
check_path_text_rule() {
  local found
  found="$(grep -rnE '(\.|->)string\(\)' "$MORVANE_ROOT/src" "$MORVANE_ROOT/app" "$MORVANE_ROOT/sim" \
    --include='*.cpp' --include='*.h' || true)"
  [ -z "$found" ] && return 0
  echo "morvane: paths used as native strings (use path_text::to_utf8 or path_text::to_qstring):" >&2
  echo "$found" >&2
  return 1
}

# Chromium refuses to run as root with its sandbox, and the product never turns
# the sandbox off: as root, tests and benchmarks run as an unprivileged user.
ensure_test_user() {
  [ "$(id -u)" -ne 0 ] && return 0
  if ! id "$MORVANE_TEST_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$MORVANE_TEST_USER"
  fi
  # The test user must be able to read the tree and write the build folder's test area.
  chmod o+rx "$MORVANE_ROOT"
  local dir="$MORVANE_ROOT"
  while [ "$dir" != "/" ]; do chmod o+x "$dir" 2>/dev/null || true; dir="$(dirname "$dir")"; done
  mkdir -p "$MORVANE_BUILD_DIR/Testing"
  chown -R "$MORVANE_TEST_USER" "$MORVANE_BUILD_DIR/Testing"
}

# A small file system for the tests of a full output folder, mounted as root for the test
# user and unmounted when the caller exits; its path is printed, nothing where mounting is
# impossible (not root, or no right to mount), and the tests that need it then skip.
MORVANE_SMALL_DISK_MB="${MORVANE_SMALL_DISK_MB:-4}"
mount_small_disk() {
  [ "$(id -u)" -eq 0 ] || return 0
  local dir="$MORVANE_BUILD_DIR/Testing/small-disk"
  mkdir -p "$dir"
  mountpoint -q "$dir" || mount -t tmpfs -o "size=${MORVANE_SMALL_DISK_MB}m,mode=0700" tmpfs "$dir" 2>/dev/null || return 0
  chown "$MORVANE_TEST_USER" "$dir"
  printf '%s\n' "$dir"
}

unmount_small_disk() {
  local dir="$MORVANE_BUILD_DIR/Testing/small-disk"
  if mountpoint -q "$dir" 2>/dev/null; then umount "$dir" || true; fi
}

# Runs a command as the test user when root, else as the caller.
as_test_user() {
  if [ "$(id -u)" -eq 0 ]; then
    # The caller's own folders (XDG_CACHE_HOME of a throw-away cache, say) are not the test
    # user's: its browsers, Wine and Qt use the folders of its own home.
    runuser -u "$MORVANE_TEST_USER" -- env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
      -u XDG_RUNTIME_DIR HOME="$(getent passwd "$MORVANE_TEST_USER" | cut -d: -f6)" \
      PATH="$PATH" CI="${CI:-}" "$@"
  else
    "$@"
  fi
}

# Runs a command under a virtual X display (a real window server for Qt and Chromium).
with_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${MORVANE_FORCE_XVFB:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
  fi
}
