#!/usr/bin/env bash
# Makes the Windows installer (NSIS) from the folder the zip is packed from: a per-user
# install of that folder into %LOCALAPPDATA%\Programs\Morvane (installer.nsi).
#
#   scripts/windows/installer.sh FOLDER SETUP_EXE
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

folder="${1:?usage: installer.sh FOLDER SETUP_EXE}"
setup="${2:?usage: installer.sh FOLDER SETUP_EXE}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The installer shows the program's own icon, taken from the program itself.
wrestool --extract --type=group_icon --output="$work/morvane.ico" "$folder/morvane.exe"
[ -s "$work/morvane.ico" ] || { echo "windows: $folder/morvane.exe carries no icon" >&2; exit 1; }

# The uninstaller deletes exactly the files installed, then their folders when they are
# empty, deepest first. In NSIS text a "$" is written "$$".
nsis_path() {
  local path="${1#./}"
  path="${path//\$/\$\$}"
  printf '$INSTDIR\\%s' "${path//\//\\}"
}
{
  echo 'Function un.UninstallFiles'
  while IFS= read -r file; do
    printf '  Delete "%s"\n' "$(nsis_path "$file")"
  done < <(cd "$folder" && find . -type f | LC_ALL=C sort)
  while IFS= read -r dir; do
    printf '  RMDir "%s"\n' "$(nsis_path "$dir")"
  done < <(cd "$folder" && find . -mindepth 1 -type d | LC_ALL=C sort -r)
  echo 'FunctionEnd'
} >"$work/files.nsh"

mkdir -p "$(dirname "$setup")"
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$(morvane_version)" \
  -DSOURCE="$(realpath "$folder")" \
  -DFILE_LIST="$work/files.nsh" \
  -DICON="$work/morvane.ico" \
  -DOUTFILE="$(realpath -m "$setup")" \
  "$MORVANE_ROOT/scripts/windows/installer.nsi" >&2
log_step "windows: $(realpath --relative-to="$PWD" "$setup" 2>/dev/null || echo "$setup"): $(du -h "$setup" | cut -f1)"
