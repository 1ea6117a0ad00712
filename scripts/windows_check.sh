#!/usr/bin/env bash
# Windows compile check: every translation unit of the program (src/ and app/) compiled
# syntax-only by the MinGW-w64 cross compiler, so the Windows branches (_WIN32) are parsed
# and type-checked against the same Qt, SQLite and JSON headers the build uses.
# Prints one line per failing file (its first errors follow) and a last line
# "windows: N passed, M failed"; exits 1 when any file fails.
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

compiler="${MORVANE_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "windows: the MinGW-w64 compiler '$compiler' is not installed" >&2
  exit 1
fi

qt_root="$(pkg-config --variable=includedir Qt6Core 2>/dev/null)"
[ -d "$qt_root" ] || qt_root=/usr/include/x86_64-linux-gnu/qt6

# The host's /usr/include holds glibc's headers, which must not reach a Windows compile:
# a private folder offers only the third-party headers the program includes.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include"
ln -s /usr/include/nlohmann "$work/include/nlohmann"
ln -s /usr/include/sqlite3.h "$work/include/sqlite3.h"

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-error=deprecated-declarations
       -DMORVANE_PROJECT_ROOT='"C:/Morvane"' -I"$MORVANE_ROOT/src" -isystem "$work/include"
       -isystem "$qt_root")
for module in QtCore QtGui QtWidgets QtNetwork QtConcurrent; do
  [ -d "$qt_root/$module" ] && flags+=(-isystem "$qt_root/$module")
done

mapfile -t sources < <(cd "$MORVANE_ROOT" && find src app -name '*.cpp' | sort)
jobs="${MORVANE_JOBS:-$(nproc)}"

check_one() {
  local source="$1" log="$work/log/${1//\//_}.log"
  mkdir -p "$work/log"
  if "$compiler" "${flags[@]}" "$MORVANE_ROOT/$source" >"$log" 2>&1; then
    echo "pass $source"
  else
    echo "fail $source"
  fi
}
export -f check_one
export compiler work MORVANE_ROOT
# Arrays do not cross into the child shells; pass the flags through a file.
printf '%s\n' "${flags[@]}" >"$work/flags"
results="$(printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c \
  'mapfile -t flags <"$work/flags"; check_one "$1"' _ {})"

passed=0
failed=0
while read -r verdict source; do
  [ -n "$verdict" ] || continue
  if [ "$verdict" = pass ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "windows: FAILED $source"
    grep -m 5 -E 'error' "$work/log/${source//\//_}.log" | sed 's/^/    /'
  fi
done <<<"$results"

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
