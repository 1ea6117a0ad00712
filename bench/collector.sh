#!/usr/bin/env bash
# The download collector's folder poll against find over the same folder, and
# the time from a finished download appearing to its validated result. Run
# through `./morvane bench collector`, which builds first.
#
# Prints:
#   op=poll files=10000 ours_median_ms=... peer_median_ms=... peer_start_ms=... ratio=...   (target ratio <= 1.5)
#   op=settle bytes=... ours_median_ms=... peer_median_ms=... wait_floor_ms=... ratio=...
# peer_median_ms of the poll is find's listing work (its run time less its start-up,
# peer_start_ms); the settle peer is the waits the stability rule demands plus one
# find listing and one cp of the file.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_collector"
[ -x "$tool" ] || { echo "bench collector: $tool is missing; build first" >&2; exit 1; }

FILE_COUNT="${FILE_COUNT:-10000}"
ROUNDS="${ROUNDS:-21}"
SETTLE_ROUNDS="${SETTLE_ROUNDS:-5}"
POLL_SECONDS="${POLL_SECONDS:-0.25}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-collector.XXXXXX")"
trap 'rm -rf "$work"' EXIT

downloads="$work/downloads"
mkdir "$downloads"
log_step "writing $FILE_COUNT files into $downloads"
( cd "$downloads" && seq -f 'ChatGPT Image %05g.png' 1 "$FILE_COUNT" | xargs -d '\n' touch )
# Distinct sizes and times, as in a real downloads folder.
( cd "$downloads" && for i in $(seq 1 50 "$FILE_COUNT"); do printf 'x%.0s' $(seq 1 $((i % 97 + 1))) > "$(printf 'ChatGPT Image %05d.png' "$i")"; done )

"$tool" poll "$downloads" "$ROUNDS"
"$tool" settle "$downloads" "$work/output" "$SETTLE_ROUNDS" "$POLL_SECONDS"
