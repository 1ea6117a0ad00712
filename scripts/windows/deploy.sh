#!/usr/bin/env bash
# Puts beside Windows programs everything they load at run time, as Windows finds it there:
# every DLL the programs and Qt's plugins import, directly or through another DLL (Qt and
# the MinGW runtime; DLLs of Windows itself are left out), and in plugins/ the
# plugins: the Windows window system, the native styles and the image formats of photographs. With Qt's DLLs beside the program, Qt takes the program's folder
# as its own and finds plugins/ from there even before an application object exists (the
# folder of the program itself is searched only after).
#
#   scripts/windows/deploy.sh FOLDER PROGRAM.exe...   (MORVANE_WINDOWS_PREFIX: the libraries)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

folder="${1:?usage: deploy.sh FOLDER PROGRAM.exe...}"
shift
prefix="${MORVANE_WINDOWS_PREFIX:?the prefix of the Windows libraries}"
objdump="$MORVANE_MINGW_TRIPLE-objdump"
mkdir -p "$folder"

pending=("$@")
for plugin in platforms/qwindows.dll 'styles/*.dll' 'imageformats/*.dll'; do
  for file in "$prefix/plugins/"$plugin; do
    [ -f "$file" ] || continue
    mkdir -p "$folder/plugins/$(dirname "$plugin")"
    cp -p "$file" "$folder/plugins/$(dirname "$plugin")/"
    pending+=("$folder/plugins/$(dirname "$plugin")/$(basename "$file")")
  done
done
[ -f "$folder/plugins/platforms/qwindows.dll" ] || { echo "windows: no qwindows platform plugin in $prefix" >&2; exit 1; }

# Where a DLL named by an import table comes from: the libraries' prefix, else the
# compiler's own runtime; nothing for a DLL of Windows itself.
locate_dll() {
  local name="$1"
  if [ -f "$prefix/bin/$name" ]; then
    printf '%s\n' "$prefix/bin/$name"
    return
  fi
  local found
  found="$("$MORVANE_MINGW_CXX" -print-file-name="$name")"
  [ "$found" != "$name" ] && [ -f "$found" ] && printf '%s\n' "$found"
  return 0
}

declare -A seen
while [ ${#pending[@]} -gt 0 ]; do
  binary="${pending[0]}"
  pending=("${pending[@]:1}")
  while read -r name; do
    key="${name,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    dll="$(locate_dll "$name")"
    [ -n "$dll" ] || continue
    cp -p "$dll" "$folder/"
    pending+=("$folder/$(basename "$dll")")
  done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
