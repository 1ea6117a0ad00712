#!/usr/bin/env bash
# The image-action scans (the image-anchored batch scan and the region scan) on a reply
# with 1, 4 and 16 images, as median milliseconds and CDP commands per scan, next to the
# floor of one Runtime.evaluate round trip on the same page in the same run. Run through
# `./morvane bench action`, which builds first; the browser runs as the test user.
#
# Prints one line per scan and image count (target: a batch scan costs at most 3 round trips):
#   op=batch_scan_Nimg ours_median_ms=... calls=... floor_ms=... ratio=...
#   op=roi_scan_Nimg   ours_median_ms=... calls=... floor_ms=... ratio=...
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_action"
[ -x "$tool" ] || { echo "bench action: $tool is missing; build first" >&2; exit 1; }
ROUNDS="${ROUNDS:-30}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-action.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"
# The scans' diagnostic lines go to standard output too; only the result lines are kept.
as_test_user env TMPDIR="$work" "$tool" "$ROUNDS" > "$work/out"
grep '^op=' "$work/out"
