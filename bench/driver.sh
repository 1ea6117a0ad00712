#!/usr/bin/env bash
# Our CDP driver against Playwright: the same operations on the same fixture
# page, with the same Chromium, in the same run. Run through `./morvane bench
# driver`, which builds first. Playwright (npm playwright-core, pinned) is
# installed for the benchmark only, under the build folder.
#
# Ours and Playwright alternate in BATCHES batches of ROUNDS rounds, each in a
# fresh process and browser. Prints one line per operation, the medians over
# all batches (target ratio <= 0.5, <= 1.0 for screenshot):
#   op=NAME ours_median_ms=X peer_median_ms=Y ratio=R
# and the driver's memory beyond the Qt baseline (target < 5 MB):
#   memory ours_rss_delta_mb=... ours_peak_delta_mb=... ours_heap_delta_mb=...
# (the heap part is the driver's own data; the rest is mostly library code
# mapped in)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

PLAYWRIGHT_VERSION="1.66.0"
ROUNDS="${ROUNDS:-10}"    # timed rounds per operation and batch, after one warm-up round
BATCHES="${BATCHES:-3}"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_driver"
[ -x "$tool" ] || { echo "bench driver: $tool is missing; build first" >&2; exit 1; }
chromium="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$chromium" ] || { echo "bench driver: no chromium on PATH" >&2; exit 1; }

peer_dir="$MORVANE_BUILD_DIR/bench-driver-peer"
if [ ! -f "$peer_dir/node_modules/playwright-core/package.json" ] ||
   ! grep -q "\"version\": \"$PLAYWRIGHT_VERSION\"" "$peer_dir/node_modules/playwright-core/package.json"; then
  log_step "installing playwright-core@$PLAYWRIGHT_VERSION into $peer_dir"
  mkdir -p "$peer_dir"
  npm install --prefix "$peer_dir" --no-audit --no-fund --loglevel=error "playwright-core@$PLAYWRIGHT_VERSION" >&2
fi
chmod -R o+rX "$peer_dir"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-driver.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$MORVANE_ROOT/bench/driver/fixture.html" "$MORVANE_ROOT/bench/driver/peer.cjs" "$work/"
chmod 755 "$work"
chmod 644 "$work"/*
url="file://$work/fixture.html"

# Ours and the peer take turns, so that a change in the machine's load meets both.
for batch in $(seq "$BATCHES"); do
  log_step "batch $batch/$BATCHES: our driver, $ROUNDS rounds per operation"
  as_test_user "$tool" "$url" "$ROUNDS" > "$work/ours.$batch.out"
  log_step "batch $batch/$BATCHES: Playwright $PLAYWRIGHT_VERSION, $ROUNDS rounds per operation"
  as_test_user env NODE_PATH="$peer_dir/node_modules" node "$work/peer.cjs" "$url" "$ROUNDS" "$chromium" >> "$work/peer.out"
done
cat "$work"/ours.*.out > "$work/ours.out"

# Medians over every batch's samples; the memory line of our last batch.
awk '
  FNR == 1 { file++ }
  /^sample op=/ {
    split($2, name, "="); split($3, value, "=")
    if (file == 1) {
      if (!(name[2] in ours_n)) order[++n] = name[2]
      ours[name[2], ++ours_n[name[2]]] = value[2]
    } else {
      peer[name[2], ++peer_n[name[2]]] = value[2]
    }
  }
  /^memory/ && file == 1 {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); memory[kv[1]] = kv[2] }
  }
  function median(table, op, count,    i, j, v, t) {
    for (i = 1; i <= count; i++) v[i] = table[op, i] + 0
    for (i = 2; i <= count; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= n; i++) {
      op = order[i]
      o = median(ours, op, ours_n[op])
      if (!(op in peer_n)) { printf "op=%s ours_median_ms=%.2f peer_median_ms=missing\n", op, o; continue }
      p = median(peer, op, peer_n[op])
      printf "op=%s ours_median_ms=%.2f peer_median_ms=%.2f ratio=%.2f\n", op, o, p, o / p
    }
    printf "memory ours_rss_delta_mb=%.2f ours_peak_delta_mb=%.2f ours_heap_delta_mb=%.2f qt_baseline_mb=%.1f\n",
           (memory["current_kib"] - memory["baseline_kib"]) / 1024, (memory["peak_kib"] - memory["baseline_kib"]) / 1024,
           (memory["anon_current_kib"] - memory["anon_baseline_kib"]) / 1024, memory["baseline_kib"] / 1024
  }' "$work/ours.out" "$work/peer.out"
