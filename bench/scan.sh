#!/usr/bin/env bash
# Input-folder scan against sha256sum over the same files, and the memory that
# hashing a 1 GB file adds. Run through `./morvane bench scan`, which builds first.
#
# Prints:
#   op=scan ours_MBps=... peer_MBps=... ratio=...            (target ratio >= 0.9)
#   op=hash_1gb ours_MBps=... peer_MBps=... ratio=... peak_rss_delta_mb=...   (target delta < 16)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_scan"
[ -x "$tool" ] || { echo "bench scan: $tool is missing; build first" >&2; exit 1; }

PHOTO_COUNT="${PHOTO_COUNT:-200}"
PHOTO_BYTES="${PHOTO_BYTES:-2700000}"   # 200 x 2.7 MB = 540 MB
ROUNDS="${ROUNDS:-3}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-scan.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The scan only hashes, so real JPEG and PNG headers in front of random payloads
# are enough; every file differs, so nothing is dropped as a duplicate.
photos="$work/photos"
mkdir "$photos"
jpeg_header='\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
png_header='\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR'
log_step "writing $PHOTO_COUNT photos of $PHOTO_BYTES bytes into $photos"
for i in $(seq -w 1 "$PHOTO_COUNT"); do
  if (( 10#$i % 2 )); then name="IMG_$i.jpg"; header="$jpeg_header"; else name="img_$i.png"; header="$png_header"; fi
  { printf "$header"; head -c "$PHOTO_BYTES" /dev/urandom; } > "$photos/$name"
done
total_bytes=$(du -cb "$photos"/* | tail -n 1 | cut -f1)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best=()  # best seconds of ours and of the peer

run_ours() { "$tool" scan "$photos" > "$work/ours.out"; }
run_peer() { sha256sum "$photos"/* > "$work/peer.out"; }

# Warm the page cache and both programs once, untimed.
run_peer
run_ours
grep -q "files=$PHOTO_COUNT bytes=$total_bytes" "$work/ours.out" || { echo "bench scan: our scan listed $(cat "$work/ours.out")" >&2; exit 1; }

ours_best=""; peer_best=""
for round in $(seq 1 "$ROUNDS"); do
  # Alternate who goes first, so neither always meets the cache the other left.
  for who in $( (( round % 2 )) && echo "peer ours" || echo "ours peer"); do
    start=$(now); "run_$who"; seconds=$(elapsed "$start" "$(now)")
    if [ "$who" = ours ]; then
      ours_best=$(awk -v s="$seconds" -v b="$ours_best" 'BEGIN { print (b == "" || s < b) ? s : b }')
    else
      peer_best=$(awk -v s="$seconds" -v b="$peer_best" 'BEGIN { print (b == "" || s < b) ? s : b }')
    fi
  done
done
awk -v bytes="$total_bytes" -v ours="$ours_best" -v peer="$peer_best" -v files="$PHOTO_COUNT" 'BEGIN {
  o = bytes / 1e6 / ours; p = bytes / 1e6 / peer
  printf "op=scan files=%d total_mb=%.0f ours_MBps=%.1f peer_MBps=%.1f ratio=%.2f\n", files, bytes / 1e6, o, p, o / p
}'

# One large file: speed next to sha256sum, and how much memory hashing adds.
rm -rf "$photos"
big="$work/large.jpg"
log_step "writing a 1 GB file"
{ printf "$jpeg_header"; head -c 1073741824 /dev/urandom; } > "$big"
big_bytes=$(stat -c %s "$big")
sha256sum "$big" > /dev/null  # warm

start=$(now); peer_digest=$("$tool" peak-rss sha256sum "$big" 2> "$work/peer.rss" | cut -d' ' -f1); peer_seconds=$(elapsed "$start" "$(now)")
start=$(now); "$tool" peak-rss "$tool" hash "$big" > "$work/ours.hash" 2> "$work/ours.rss"; ours_seconds=$(elapsed "$start" "$(now)")
grep -q "sha256=$peer_digest " "$work/ours.hash" || { echo "bench scan: digests differ: $(cat "$work/ours.hash")" >&2; exit 1; }

awk -v bytes="$big_bytes" -v ours="$ours_seconds" -v peer="$peer_seconds" \
    -v ours_rss="$(cut -d= -f2 "$work/ours.rss")" -v peer_rss="$(cut -d= -f2 "$work/peer.rss")" \
    -v hash_line="$(cat "$work/ours.hash")" 'BEGIN {
  n = split(hash_line, fields, " ")
  for (i = 1; i <= n; i++) { split(fields[i], kv, "="); value[kv[1]] = kv[2] }
  delta_mb = (value["peak_kib"] - value["baseline_kib"]) / 1024
  o = bytes / 1e6 / ours; p = bytes / 1e6 / peer
  printf "op=hash_1gb ours_MBps=%.1f peer_MBps=%.1f ratio=%.2f peak_rss_delta_mb=%.2f ours_peak_rss_mb=%.1f peer_peak_rss_mb=%.1f peak_reset=%s\n",
         o, p, o / p, delta_mb, ours_rss / 1024, peer_rss / 1024, value["peak_reset"]
}'
