#!/usr/bin/env bash
# Our CDP driver against Playwright: the same operations on the same fixture
# page, with the same Chromium, in the same run. Run through `./morvane bench
# driver`, which builds first. Playwright (npm playwright-core, pinned) is
# installed for the benchmark only, under the build folder.
#
# Prints one line per operation (target ratio <= 0.5, <= 1.0 for screenshot):
#   op=NAME ours_median_ms=X peer_median_ms=Y ratio=R
# and the driver's memory beyond the Qt baseline (target < 5 MB):
#   memory ours_rss_delta_mb=... ours_peak_delta_mb=... ours_heap_delta_mb=...
# (the heap part is the driver's own data; the rest is mostly library code
# mapped in, such as the TLS backend the WebSocket module loads)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

PLAYWRIGHT_VERSION="1.66.0"
ROUNDS="${ROUNDS:-30}"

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

log_step "our driver: $ROUNDS rounds per operation"
as_test_user "$tool" "$url" "$ROUNDS" > "$work/ours.out"
log_step "Playwright $PLAYWRIGHT_VERSION: $ROUNDS rounds per operation"
as_test_user env NODE_PATH="$peer_dir/node_modules" node "$work/peer.cjs" "$url" "$ROUNDS" "$chromium" > "$work/peer.out"

awk '
  FNR == 1 { file++ }
  /^op=/ {
    split($1, name, "="); split($2, value, "=")
    if (file == 1) { ours[name[2]] = value[2]; order[++n] = name[2] } else { peer[name[2]] = value[2] }
  }
  /^memory/ && file == 1 {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); memory[kv[1]] = kv[2] }
  }
  END {
    for (i = 1; i <= n; i++) {
      op = order[i]
      if (!(op in peer)) { printf "op=%s ours_median_ms=%.2f peer_median_ms=missing\n", op, ours[op]; continue }
      printf "op=%s ours_median_ms=%.2f peer_median_ms=%.2f ratio=%.2f\n", op, ours[op], peer[op], ours[op] / peer[op]
    }
    printf "memory ours_rss_delta_mb=%.2f ours_peak_delta_mb=%.2f ours_heap_delta_mb=%.2f qt_baseline_mb=%.1f\n",
           (memory["current_kib"] - memory["baseline_kib"]) / 1024, (memory["peak_kib"] - memory["baseline_kib"]) / 1024,
           (memory["anon_current_kib"] - memory["anon_baseline_kib"]) / 1024, memory["baseline_kib"] / 1024
  }' "$work/ours.out" "$work/peer.out"
