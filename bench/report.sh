#!/usr/bin/env bash
# The batch report of 500 photographs (1000 thumbnails from 3000 x 2000 JPEG photos and
# 1024 x 1024 PNG results, embedded in one page) against ImageMagick making the same 1000
# thumbnails alone. Run through `./morvane bench report`, which builds first.
#
# Prints:
#   op=report rows=500 thumbnails=1000 ours_seconds=... html_mb=... csv_kb=... peer_seconds=... ratio=...
# peer_seconds is `convert -thumbnail 160x160 -quality 75` over the same files, one process
# per file as a script would run it; ours also writes the page and the table.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_report"
[ -x "$tool" ] || { echo "bench report: $tool is missing; build first" >&2; exit 1; }
command -v convert >/dev/null || { echo "bench report: ImageMagick's convert is needed as the peer" >&2; exit 1; }

ROWS="${ROWS:-500}"
DISTINCT="${DISTINCT:-25}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-report.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/results" "$work/peer"
log_step "making $DISTINCT photos and $DISTINCT results"
for i in $(seq -w 1 "$DISTINCT"); do
  convert -size 3000x2000 "plasma:" -quality 90 "$work/photos/IMG_$i.jpg"
  convert -size 1024x1024 "plasma:" "$work/results/IMG_${i}_result.png"
done

ours_line=$("$tool" "$work/photos" "$work/results" "$ROWS" "$work/reports")

start=$(date +%s.%N)
for i in $(seq 0 $((ROWS - 1))); do
  n=$(printf '%02d' $(( i % DISTINCT + 1 )))
  convert "$work/photos/IMG_$n.jpg" -thumbnail 160x160 -quality 75 "$work/peer/before.jpg"
  convert "$work/results/IMG_${n}_result.png" -thumbnail 160x160 -quality 75 "$work/peer/after.jpg"
done
peer_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')

ours_seconds=$(sed -n 's/.*ours_seconds=\([0-9.]*\).*/\1/p' <<<"$ours_line")
awk -v line="$ours_line" -v ours="$ours_seconds" -v peer="$peer_seconds" 'BEGIN {
  printf "op=report %s peer_seconds=%.2f ratio=%.2f\n", line, peer, ours / peer
}'
