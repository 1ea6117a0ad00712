#!/usr/bin/env bash
# Packs a Windows build of the program into a zip that runs on Windows with nothing else
# installed but Chrome or Edge: the program, every DLL it and its Qt plugins load (Qt,
# OpenSSL, the MinGW runtime), the plugins, the example configuration and a short README.
#
#   scripts/windows/package.sh MORVANE_EXE ZIP      (MORVANE_WINDOWS_PREFIX: the libraries)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

program="${1:?usage: package.sh MORVANE_EXE ZIP}"
zip="${2:?usage: package.sh MORVANE_EXE ZIP}"
prefix="${MORVANE_WINDOWS_PREFIX:?the prefix of the Windows libraries}"
objdump="$MORVANE_MINGW_TRIPLE-objdump"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
folder="$work/Morvane"
mkdir -p "$folder"
cp "$program" "$folder/"

# The plugins Qt loads from beside the program: the Windows window system, the native
# styles, the image formats of photographs (WEBP, JPEG, TIFF, ...) and Schannel for TLS.
for plugin in platforms/qwindows.dll 'styles/*.dll' 'imageformats/*.dll' tls/qschannelbackend.dll; do
  for file in "$prefix/plugins/"$plugin; do
    [ -f "$file" ] || continue
    mkdir -p "$folder/$(dirname "$plugin")"
    cp "$file" "$folder/$(dirname "$plugin")/"
  done
done
[ -f "$folder/platforms/qwindows.dll" ] || { echo "windows: no qwindows platform plugin in $prefix" >&2; exit 1; }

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

# Every DLL the program and its plugins import, directly or through another DLL.
pending=("$folder/morvane.exe")
mapfile -t -O 1 pending < <(find "$folder" -name '*.dll')
declare -A copied
while [ ${#pending[@]} -gt 0 ]; do
  binary="${pending[0]}"
  pending=("${pending[@]:1}")
  while read -r name; do
    key="${name,,}"
    [ -n "${copied[$key]:-}" ] && continue
    copied[$key]=1
    source_dll="$(locate_dll "$name")"
    [ -n "$source_dll" ] || continue
    cp "$source_dll" "$folder/"
    pending+=("$folder/$(basename "$source_dll")")
  done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# Debug information stays in the build folders; a user's copy needs none.
find "$folder" \( -name '*.exe' -o -name '*.dll' \) -exec "$MORVANE_MINGW_TRIPLE-strip" --strip-unneeded {} +

cp "$MORVANE_ROOT/config.example.json" "$folder/"
# Notepad of older Windows shows a file without CR as one line.
sed 's/$/\r/' "$MORVANE_ROOT/scripts/windows/README-Windows.txt" >"$folder/README-Windows.txt"

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$work" && cmake -E tar cf "$(realpath -m "$zip")" --format=zip Morvane)
log_step "windows: $(realpath --relative-to="$PWD" "$zip" 2>/dev/null || echo "$zip"): $(du -h "$zip" | cut -f1) ($(find "$folder" -type f | wc -l) files, $(du -sh "$folder" | cut -f1) unpacked)"
