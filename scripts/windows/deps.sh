#!/usr/bin/env bash
# The Windows libraries the program and its tests link against, cross-built with MinGW-w64
# from Debian's own source packages: Qt (base and image formats), SQLite and GoogleTest,
# with nlohmann/json's headers (SHA-256 comes from Windows itself). They are installed once into a prefix under
# the user's cache folder, keyed by the Debian source versions and the compiler, and reused.
#
#   scripts/windows/deps.sh           build what is missing; prints the prefix on stdout
#   scripts/windows/deps.sh --status  prints the prefix and exits 0 when it is built, else exits 1
#
# A prefix is built in a scratch folder and renamed into place only when complete, so an
# interrupted build never leaves one that looks finished. Builds take MORVANE_WINDOWS_JOBS
# jobs (by default MORVANE_JOBS, every core) at a low priority.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

# Bumped whenever a configure option or a build step below changes what a prefix holds.
recipe=7

mode="${1:-build}"
apt_dir="$MORVANE_WINDOWS_CACHE/apt"

# A private sources list, lists and archive cache: the machine's own apt configuration is
# neither read nor changed, and no root rights are needed.
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status" -o Debug::NoLocking=true
)
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)

prepare_sources() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat >"$apt_dir/sources.list" <<EOF
deb-src $MORVANE_DEBIAN_MIRROR $MORVANE_DEBIAN_SUITE main
deb-src $MORVANE_DEBIAN_SECURITY_MIRROR $MORVANE_DEBIAN_SUITE-security main
EOF
  # Lists younger than a day are used as they are; an older one is refreshed when the
  # network allows, so a new security release of a library leads to a new prefix.
  local stamp="$apt_dir/lists/.updated"
  if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
    if apt-get "${apt_options[@]}" -qq update >&2; then
      touch "$stamp"
    elif [ ! -f "$stamp" ]; then
      echo "windows: cannot read Debian's source lists" >&2
      exit 1
    fi
  fi
}

# The newest version of a source package in the private lists.
source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' |
    sort -V -r | head -n 1 | grep . || { echo "windows: no source package $1" >&2; exit 1; }
}

packages=(qt6-base qt6-imageformats sqlite3 googletest)
declare -A version
prepare_sources
for package in "${packages[@]}"; do version[$package]="$(source_version "$package")"; done
version[nlohmann-json3-dev]="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
compiler="$("$MORVANE_MINGW_CXX" --version | head -n 1) $(dpkg-query -W -f='${Version}' \
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev | tr '\n' ' ')"

manifest="$(
  echo "recipe $recipe"
  echo "compiler $compiler"
  for package in "${!version[@]}"; do echo "$package ${version[$package]}"; done | sort
)"
key="qt-${version[qt6-base]%%+*}-$(printf '%s\n' "$manifest" | sha256sum | cut -c1-12)"
prefix="$MORVANE_WINDOWS_CACHE/$key"

if [ -f "$prefix/morvane-deps.txt" ]; then
  [ "$mode" = --status ] || record_stage "Windows libraries" 0
  printf '%s\n' "$prefix"
  exit 0
fi
[ "$mode" = --status ] && exit 1
started=$SECONDS

mkdir -p "$MORVANE_WINDOWS_CACHE"
exec 9>"$MORVANE_WINDOWS_CACHE/.lock"
if ! flock -n 9; then
  log_step "windows: waiting for another build of the Windows libraries"
  flock 9
fi
if [ -f "$prefix/morvane-deps.txt" ]; then
  record_stage "Windows libraries" $((SECONDS - started))
  printf '%s\n' "$prefix"
  exit 0
fi

work="$MORVANE_WINDOWS_CACHE/.build-$key"
rm -rf "$work"
mkdir -p "$work/src" "$work/logs"
# Everything installs below $stage as if at $prefix; the finished tree is renamed into place.
stage="$work/stage"
staged="$stage$prefix"
jobs="${MORVANE_WINDOWS_JOBS:-${MORVANE_JOBS:-$(nproc)}}"
[ "$jobs" -lt 1 ] && jobs=1
# At a low priority, never at a higher one than the caller's (renice sets, not adds).
[ "$(nice)" -ge 10 ] || renice -n 10 $$ >/dev/null 2>&1 || true
export MORVANE_WINDOWS_PREFIX="$staged"
toolchain="$MORVANE_ROOT/scripts/windows/mingw-toolchain.cmake"
host_cmake_dir="/usr/lib/$(gcc -print-multiarch)/cmake"

# Runs one build step with its output in a log; on failure shows the log's end.
step() {
  local name="$1"
  shift
  local started=$SECONDS
  log_step "windows: building $name"
  # In the background, so that errexit holds inside the step (an `if` would suspend it).
  ("$@") >"$work/logs/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$work/logs/$name.log" >&2
    echo "windows: building $name failed (log: $work/logs/$name.log)" >&2
    exit 1
  fi
  log_step "windows: $name built in $((SECONDS - started)) s"
}

# Downloads and unpacks a source package into $work/src/NAME. PATCHES: "all" applies
# Debian's patch series, "none" none, and a pattern the series' entries matching it.
fetch() {
  local package="$1" patches="$2" dir="$work/src/$1"
  mkdir -p "$work/download/$package"
  (cd "$work/download/$package" &&
    apt-get "${apt_options[@]}" -qq source --download-only "$package=${version[$package]}")
  local dsc
  dsc="$(ls "$work/download/$package"/*.dsc)"
  if [ "$patches" = all ]; then
    dpkg-source --no-check -x "$dsc" "$dir"
  else
    dpkg-source --no-check --skip-patches -x "$dsc" "$dir"
    [ "$patches" = none ] && return 0
    local patch
    while read -r patch _; do
      case "$patch" in '' | '#'*) continue ;; esac
      [[ "$patch" =~ $patches ]] || continue
      echo "applying $patch"
      patch -d "$dir" -p1 --forward --batch <"$dir/debian/patches/$patch"
    done <"$dir/debian/patches/series"
  fi
}

build_sqlite() {
  fetch sqlite3 all
  mkdir -p "$work/src/sqlite3/amalgamation"
  cd "$work/src/sqlite3/amalgamation"
  # The amalgamation is generated by host tools (and tclsh) from the patched sources.
  ../configure --disable-tcl
  make sqlite3.c
  "$MORVANE_MINGW_TRIPLE-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_SECURE_DELETE -DSQLITE_MAX_SCHEMA_RETRY=25 -c sqlite3.c -o sqlite3.o
  mkdir -p "$staged/include" "$staged/lib"
  "$MORVANE_MINGW_TRIPLE-ar" rcs "$staged/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$staged/include/"
}

build_googletest() {
  fetch googletest all
  # GoogleTest alone: no test of ours uses GoogleMock.
  cmake -S "$work/src/googletest" -B "$work/build-googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF
  cmake --build "$work/build-googletest" --parallel "$jobs"
  DESTDIR="$stage" cmake --install "$work/build-googletest"
}

copy_nlohmann_json() {
  # A header-only library: its headers and CMake package, copied rather than pointed at,
  # since /usr/include on the include path would bring glibc's headers into a Windows build.
  mkdir -p "$staged/include" "$staged/share/cmake"
  cp -r /usr/include/nlohmann "$staged/include/"
  cp -r /usr/share/cmake/nlohmann_json "$staged/share/cmake/"
}

build_qtbase() {
  # Upstream's fixes (the security ones among them) from Debian's series; its other
  # patches serve Debian's own packaging and ports.
  fetch qt6-base '^(cve-|upstream_)'
  # The bundled HarfBuzz without its font subsetter, which nothing in Qt calls (Qt embeds
  # fonts in PDFs with a subsetter of its own, and PDF is left out anyway).
  sed -i '/src\/hb-subset/d' "$work/src/qt6-base/src/3rdparty/harfbuzz-ng/CMakeLists.txt"
  mkdir -p "$work/build-qtbase"
  cd "$work/build-qtbase"
  # The Debian tarball leaves out wintab.h, hence no tablet events; SQL goes through our
  # own SQLite. Only what the program and its tests use is built: the modules Core, Gui,
  # Widgets, Network and Test (no Concurrent, PrintSupport with PDF, or Xml); of the platform
  # plugins the Windows one (no Direct2D plugin, whose DirectWrite 3 font database goes with
  # it; no FreeType font engine, and with it no offscreen plugin); no TLS (the program speaks
  # plain HTTP to the browser on loopback), UDP, DNS lookups or disk cache;
  # no TUIO touch input, Markdown or ODF text, animated images, undo framework, graphics
  # view, gestures and kinetic scrolling, shared memory, XML streams, the Fusion style, and
  # none of the widgets and dialogs the window never shows. Optimised for size: the
  # window and its image checks wait on the browser, never on Qt, and -Os compiles about
  # a seventh faster than -O2 (-O3 for parts of Core) into smaller DLLs.
  "$work/src/qt6-base/configure" -prefix "$prefix" -release -optimize-size -shared -xplatform win32-g++ \
    -qt-host-path /usr -nomake examples -nomake tests -no-opengl -no-dbus -no-openssl -no-schannel \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -no-freetype -qt-harfbuzz -no-feature-sql -no-icu \
    -no-feature-tabletevent -no-feature-concurrent -no-feature-printsupport -no-feature-pdf \
    -no-feature-xml -no-feature-direct2d -no-feature-directwrite3 \
    -no-feature-udpsocket -no-feature-dnslookup -no-feature-networkdiskcache \
    -no-feature-tuiotouch -no-feature-textodfwriter -no-feature-textmarkdownreader \
    -no-feature-textmarkdownwriter -no-feature-movie -no-feature-undocommand \
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget -no-feature-dial \
    -no-feature-lcdnumber -no-feature-fontcombobox -no-feature-fontdialog -no-feature-colordialog \
    -no-feature-wizard -no-feature-keysequenceedit -no-feature-columnview \
    -no-feature-datawidgetmapper -no-feature-splashscreen -no-feature-commandlinkbutton \
    -no-feature-toolbox -no-feature-dockwidget -no-feature-textbrowser \
    -no-feature-syntaxhighlighter -no-feature-whatsthis -no-feature-gestures -no-feature-scroller \
    -no-feature-style-fusion -no-feature-sharedmemory -no-feature-systemsemaphore -no-feature-xmlstream \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
  cmake --build . --parallel "$jobs"
  DESTDIR="$stage" cmake --install .
}

build_qtimageformats() {
  # WEBP and TIFF photographs need these plugins; the bundled libwebp and libtiff are used.
  fetch qt6-imageformats all
  cmake -S "$work/src/qt6-imageformats" -B "$work/build-qtimageformats" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
    -DCMAKE_INSTALL_PREFIX="$staged" -DFEATURE_system_webp=OFF -DFEATURE_system_tiff=OFF \
    -DFEATURE_jasper=OFF -DFEATURE_mng=OFF
  cmake --build "$work/build-qtimageformats" --parallel "$jobs"
  cmake --install "$work/build-qtimageformats"
}

# Qt is the long pole: the other libraries build meanwhile, so that the serial parts of
# either (configure scripts, links) leave no core idle.
(
  step nlohmann-json copy_nlohmann_json
  step sqlite build_sqlite
  step googletest build_googletest
) &
others=$!
(
  step qtbase build_qtbase
  step qtimageformats build_qtimageformats
) &
qt=$!
failed=0
wait $others || failed=1
wait $qt || failed=1
[ $failed -eq 0 ] || exit 1

printf '%s\n' "$manifest" >"$staged/morvane-deps.txt"
mv "$staged" "$prefix"
rm -rf "$work"
log_step "windows: libraries built in $((SECONDS - started)) s into $prefix"
record_stage "Windows libraries" $((SECONDS - started))
printf '%s\n' "$prefix"
