#!/usr/bin/env bash
# Reads back what Windows shows of a program and how it runs it: the icon (16 to 256 px),
# the version information (file description and product name "Morvane", the product
# version of the project) and the manifest (long paths, per-monitor DPI awareness, the
# supported systems). Prints one line; exits 1, naming what is missing, when any is.
#
#   scripts/windows/check-resources.sh PROGRAM.exe
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib.sh"
source "$MORVANE_ROOT/scripts/windows/common.sh"

program="${1:?usage: check-resources.sh PROGRAM.exe}"
version="$(morvane_version)"
name="$(basename "$program")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
missing=()

wrestool --extract --type=group_icon --output="$work/icon.ico" "$program" 2>/dev/null
sizes="$(icotool --list "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) .*/\1/p' | sort -n | tr '\n' ' ')"
for size in 16 32 48 256; do
  [[ " $sizes" == *" $size "* ]] || missing+=("a ${size} px icon")
done

# The version block's texts are UTF-16: each key is followed by its value.
version_value() {
  wrestool --extract --raw --type=version "$program" 2>/dev/null | strings -el | grep -A1 -x "$1" | sed -n 2p
}
for key in FileDescription ProductName; do
  [ "$(version_value "$key")" = Morvane ] || missing+=("$key \"Morvane\" in the version information")
done
[ "$(version_value ProductVersion)" = "$version" ] || missing+=("ProductVersion \"$version\" in the version information")

manifest="$(wrestool --extract --raw --type=24 --name=1 "$program" 2>/dev/null | tr -d '\r')"
[[ "$manifest" =~ \<longPathAware[^\>]*\>true\</longPathAware\> ]] || missing+=("longPathAware in the manifest")
[[ "$manifest" =~ \<dpiAwareness[^\>]*\>PerMonitorV2 ]] || missing+=("per-monitor (V2) DPI awareness in the manifest")
# Windows 10 and 11.
[[ "$manifest" == *'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'* ]] ||
  missing+=("Windows 10 among the manifest's supported systems")

if [ ${#missing[@]} -gt 0 ]; then
  printf 'resources: %s lacks %s\n' "$name" "$(IFS=';'; echo "${missing[*]}" | sed 's/;/, /g')"
  exit 1
fi
echo "resources: $name carries its icon (${sizes% } px), version information (Morvane $version) and manifest (longPathAware, PerMonitorV2, Windows 10 and 11)"
