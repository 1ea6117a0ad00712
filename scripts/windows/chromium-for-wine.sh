#!/usr/bin/env bash
# Test harness only: the "browser" a Windows build of the program starts under Wine. Wine
# starts Unix programs from Windows ones, so this script turns the Windows paths of its
# arguments (Z:\... is the Unix root) back into Unix paths and starts Linux Chromium.
# The program also names files in its DevTools messages, as Windows paths: Chromium gets a
# profile folder of its own here, and devtools-path-proxy.js, between the program and
# Chromium's debugging port, rewrites those paths; the program's profile gets the proxy's
# port in its DevToolsActivePort. Everything started here ends when Chromium does, or when
# this script is told to end.
# MORVANE_WINE_BROWSER_PID_FILE, when set, receives this script's process id.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
args=()
profile=""
for argument in "$@"; do
  if [[ "$argument" == *'Z:\'* ]]; then
    argument="${argument//Z:\\//}"
    argument="${argument//\\//}"
  fi
  case "$argument" in
    --user-data-dir=*) profile="${argument#--user-data-dir=}" ;;
    *) args+=("$argument") ;;
  esac
done
[ -n "$profile" ] || { echo "chromium-for-wine: no --user-data-dir given" >&2; exit 2; }
browser=""
for name in chromium chromium-browser; do
  command -v "$name" >/dev/null 2>&1 && { browser="$name"; break; }
done
[ -n "$browser" ] || { echo "chromium-for-wine: no Chromium on PATH" >&2; exit 127; }
command -v node >/dev/null 2>&1 || { echo "chromium-for-wine: no node on PATH" >&2; exit 127; }
[ -n "${MORVANE_WINE_BROWSER_PID_FILE:-}" ] && echo $$ >"$MORVANE_WINE_BROWSER_PID_FILE"

own_profile="$(mktemp -d "${TMPDIR:-/tmp}/chromium-for-wine.XXXXXX")"
chromium_pid=""
proxy_pid=""
finish() {
  local code=$1
  trap - TERM INT HUP EXIT
  [ -n "$chromium_pid" ] && kill "$chromium_pid" 2>/dev/null
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null
  local waited=0
  while [ -n "$chromium_pid" ] && kill -0 "$chromium_pid" 2>/dev/null && [ $waited -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -n "$chromium_pid" ] && kill -KILL "$chromium_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$own_profile"
  exit "$code"
}
trap 'finish 143' TERM
trap 'finish 130' INT
trap 'finish 129' HUP
trap 'finish $?' EXIT

"$browser" --user-data-dir="$own_profile" "${args[@]}" &
chromium_pid=$!
port_file="$own_profile/DevToolsActivePort"
# Chromium writes its port, then its path without a line end.
while [ -z "$(sed -n 2p "$port_file" 2>/dev/null)" ]; do
  kill -0 "$chromium_pid" 2>/dev/null || { wait "$chromium_pid"; finish $?; }
  sleep 0.1
done
node "$here/devtools-path-proxy.js" "$(head -n 1 "$port_file")" "$profile/DevToolsActivePort" &
proxy_pid=$!
# Chromium's end is the browser's end; a proxy that fails leaves the program no way in.
while kill -0 "$chromium_pid" 2>/dev/null; do
  if ! kill -0 "$proxy_pid" 2>/dev/null; then
    echo "chromium-for-wine: the DevTools proxy ended" >&2
    finish 1
  fi
  sleep 0.2
done
wait "$chromium_pid"
finish $?
