#!/usr/bin/env bash
# Packs a Windows build of the program into a zip that runs on Windows with nothing else
# installed but Chrome or Edge: the program with its DLLs and Qt plugins (deploy.sh),
# the example configuration and a short README; the same folder also becomes the
# installer Morvane-Setup-x64.exe beside the zip (installer.sh).
#
#   scripts/windows/package.sh MORVANE_EXE ZIP      (MORVANE_WINDOWS_PREFIX: the libraries)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

program="${1:?usage: package.sh MORVANE_EXE ZIP}"
zip="${2:?usage: package.sh MORVANE_EXE ZIP}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
folder="$work/Morvane"
mkdir -p "$folder"
cp "$program" "$folder/"

bash "$MORVANE_ROOT/scripts/windows/deploy.sh" "$folder" "$folder/morvane.exe"

# Debug information stays in the build folders; a user's copy needs none.
find "$folder" \( -name '*.exe' -o -name '*.dll' \) -exec "$MORVANE_MINGW_TRIPLE-strip" --strip-unneeded {} +

cp "$MORVANE_ROOT/config.example.json" "$folder/"
# Notepad of older Windows shows a file without CR as one line.
sed 's/$/\r/' "$MORVANE_ROOT/scripts/windows/README-Windows.txt" >"$folder/README-Windows.txt"

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$work" && cmake -E tar cf "$(realpath -m "$zip")" --format=zip Morvane)
log_step "windows: $(realpath --relative-to="$PWD" "$zip" 2>/dev/null || echo "$zip"): $(du -h "$zip" | cut -f1) ($(find "$folder" -type f | wc -l) files, $(du -sh "$folder" | cut -f1) unpacked)"
bash "$MORVANE_ROOT/scripts/windows/installer.sh" "$folder" "$(windows_setup_path "$zip")"
