#!/usr/bin/env bash
# Test harness only: the "browser" a Windows build of the program starts under Wine. Wine
# starts Unix programs from Windows ones, so this script turns the Windows paths of its
# arguments (Z:\... is the Unix root) back into Unix paths and starts Linux Chromium.
# MORVANE_WINE_BROWSER_PID_FILE, when set, receives the browser's process id.
args=()
for argument in "$@"; do
  if [[ "$argument" == *'Z:\'* ]]; then
    argument="${argument//Z:\\//}"
    argument="${argument//\\//}"
  fi
  args+=("$argument")
done
[ -n "${MORVANE_WINE_BROWSER_PID_FILE:-}" ] && echo $$ >"$MORVANE_WINE_BROWSER_PID_FILE"
for browser in chromium chromium-browser; do
  command -v "$browser" >/dev/null 2>&1 && exec "$browser" "${args[@]}"
done
echo "chromium-for-wine: no Chromium on PATH" >&2
exit 127
