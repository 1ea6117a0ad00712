#!/usr/bin/env bash
# The generation monitor on the simulator: one poll cycle on a finished reply and on a
# reply still generating, next to one Runtime.evaluate round trip on the same page in the
# same run; and our CPU time while the monitor waits through a 60-s generation with the
# default 20-s poll interval. Run through `./morvane bench monitor`, which builds first.
#
# Prints:
#   op=cycle_finished   ours_median_ms=... calls=... floor_ms=... ratio=...   (target calls <= 25)
#   op=cycle_generating ours_median_ms=... calls=... floor_ms=... ratio=...   (target calls <= 25)
#   op=idle_cpu share=...                                                   (target share < 0.01)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_monitor"
[ -x "$tool" ] || { echo "bench monitor: $tool is missing; build first" >&2; exit 1; }
ROUNDS="${ROUNDS:-15}"
IDLE_SECONDS="${IDLE_SECONDS:-60}"

as_test_user env MORVANE_FORCE_XVFB=1 bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display '$tool' cycles $ROUNDS"
as_test_user env MORVANE_FORCE_XVFB=1 bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display '$tool' idle $IDLE_SECONDS"
