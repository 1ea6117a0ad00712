#!/usr/bin/env bash
# Starts the program on a demo runtime root.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
demo_root="${MORVANE_DEMO_ROOT:-$MORVANE_ROOT/demo}"
mkdir -p "$demo_root"
exec "$MORVANE_BUILD_DIR/bin/morvane" --runtime-root "$demo_root" "$@"
