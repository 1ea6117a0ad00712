#!/usr/bin/env bash
# Runs one Windows program under Wine with the libraries of the Windows build: ctest's
# emulator for the Windows unit tests. The prefix is MORVANE_WINE_PREFIX, by default one
# per user in the test build folder (Wine refuses a prefix that another user owns).
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"
wine_environment "${MORVANE_WINE_PREFIX:-$MORVANE_WINDOWS_TEST_BUILD_DIR/wine-$(id -un)}"
wine_start
exec wine "$@"
