#!/usr/bin/env bash
# Runs one Windows program under Wine with the libraries of the Windows build: ctest's
# emulator for the Windows unit tests. The prefix is MORVANE_WINE_PREFIX, by default one
# per user in the test build folder (Wine refuses a prefix that another user owns).
# MORVANE_WINE_LOCALE (for example ko_KR.UTF-8) runs the program in that locale, whose
# code page Wine takes for the ANSI one; the locale is made privately once, in the prefix.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"
wine_environment "${MORVANE_WINE_PREFIX:-$MORVANE_WINDOWS_TEST_BUILD_DIR/wine-$(id -un)}"
wine_start
if [ -n "${MORVANE_WINE_LOCALE:-}" ]; then
  locales="$WINEPREFIX/locales"
  if [ ! -d "$locales/$MORVANE_WINE_LOCALE" ]; then
    mkdir -p "$locales"
    flock -o "$locales/.lock" localedef -i "${MORVANE_WINE_LOCALE%%.*}" -f "${MORVANE_WINE_LOCALE#*.}" \
      "$locales/$MORVANE_WINE_LOCALE" >/dev/null 2>&1 || {
      echo "wine-run: cannot make the locale $MORVANE_WINE_LOCALE (localedef)" >&2
      exit 1
    }
  fi
  export LOCPATH="$locales" LANG="$MORVANE_WINE_LOCALE" LC_ALL="$MORVANE_WINE_LOCALE"
fi
exec wine "$@"
