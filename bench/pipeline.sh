#!/usr/bin/env bash
# Ten photographs through the simulator with a fixed generation time: once with
# `morvane --batch`, once with a plain Playwright script doing the same steps without
# any of our checks. Run through `./morvane bench pipeline`, which builds first;
# browsers run as the unprivileged test user.
#
# Prints the settings it used, then:
#   op=photo ours_median_ms=... peer_median_ms=... ratio=...       (target ratio <= 1.5)
#   op=stage stage=CODE ours_median_ms=...                          (one line per stage)
#   op=memory rss_mb_first=... rss_mb_last=...                      (target growth < 5 MB)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

program="$MORVANE_BUILD_DIR/bin/morvane"
sim="$MORVANE_BUILD_DIR/bin/morvane-chat-sim"
[ -x "$program" ] && [ -x "$sim" ] || { echo "bench pipeline: build first" >&2; exit 1; }
PHOTOS="${PHOTOS:-10}"
GENERATION_MS="${GENERATION_MS:-4000}"
UPLOAD_MS="${UPLOAD_MS:-300}"
POLL_SECONDS="${POLL_SECONDS:-0.5}"
ACTION_STABLE_CHECKS="${ACTION_STABLE_CHECKS:-2}"
IMAGE_STABLE_CHECKS="${IMAGE_STABLE_CHECKS:-3}"
GRACE_SECONDS="${GRACE_SECONDS:-0.5}"
CHROMIUM="${CHROMIUM:-/usr/bin/chromium}"
PLAYWRIGHT_CORE_VERSION="1.66.0"   # the peer, pinned; installed for this run only

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-pipeline.XXXXXX")"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
cp "$MORVANE_ROOT/bench/pipeline/peer.cjs" "$work/"

log_step "installing playwright-core@$PLAYWRIGHT_CORE_VERSION into $work"
(cd "$work" && npm install --silent --no-audit --no-fund --no-save "playwright-core@$PLAYWRIGHT_CORE_VERSION" >&2)

# Distinct photographs (one colour each), the same for both sides.
mkdir -p "$work/ours/input" "$work/peer/output"
"$MORVANE_BUILD_DIR/bin/morvane_bench_photos" "$PHOTOS" "$work/photos"
cp "$work/photos/"*.png "$work/ours/input/"
[ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"

# The simulator records its own process id (runuser does not pass a signal on to it).
as_test_user bash -c "echo \$\$ > '$work/sim.pid'; exec '$sim' --port 0 --generation-ms '$GENERATION_MS' --upload-ms '$UPLOAD_MS'" > "$work/sim.out" &
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
sim_pid="$(cat "$work/sim.pid")"
url="$(head -n 1 "$work/sim.out")"

cat > "$work/ours/config.json" <<JSON
{
  "chatgpt_url": "$url",
  "browser_type": "chromium",
  "allow_browser_fallback": false,
  "generation_image_poll_interval_seconds": $POLL_SECONDS,
  "generation_action_button_stable_checks": $ACTION_STABLE_CHECKS,
  "generation_image_stable_checks": $IMAGE_STABLE_CHECKS,
  "generation_completion_grace_seconds": $GRACE_SECONDS,
  "image_stable_check_interval_seconds": 0.25,
  "download_poll_interval_seconds": 0.1,
  "download_event_grace_seconds": 2,
  "dom_stable_seconds": 0.25
}
JSON
[ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"
echo "settings photos=$PHOTOS generation_ms=$GENERATION_MS upload_ms=$UPLOAD_MS poll_seconds=$POLL_SECONDS action_stable_checks=$ACTION_STABLE_CHECKS image_stable_checks=$IMAGE_STABLE_CHECKS grace_seconds=$GRACE_SECONDS"

# Ours: the photo lines come as each photograph ends; the program's resident memory is
# read right then, after photo 1 and after the last.
log_step "ours: morvane --batch over $PHOTOS photographs"
as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display '$program' --runtime-root '$work/ours' --batch" \
  > "$work/ours.fifo.out" 2> "$work/ours.err" &
runner=$!
rss_first="" rss_last=""
program_pid=""
while kill -0 "$runner" 2>/dev/null; do
  # The program itself, not the wrappers that start it with the same arguments.
  [ -z "$program_pid" ] && program_pid="$(pgrep -f -- "^$program --runtime-root $work/ours --batch" || true)"
  if [ -n "$program_pid" ]; then
    done_count="$(grep -c '^\[[0-9]*/[0-9]*\] ' "$work/ours.fifo.out" || true)"
    rss="$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$program_pid/status" 2>/dev/null || true)"
    [ "$done_count" -ge 1 ] && [ -z "$rss_first" ] && rss_first="$rss"
    [ "$done_count" -ge "$PHOTOS" ] && [ -z "$rss_last" ] && rss_last="$rss"
  fi
  sleep 0.1
done
wait "$runner" || { echo "bench pipeline: morvane --batch failed" >&2; cat "$work/ours.err" >&2; exit 1; }
grep -q "success=$PHOTOS " "$work/ours.fifo.out" || { echo "bench pipeline: not every photograph succeeded" >&2; grep '^\[' "$work/ours.fifo.out" >&2; exit 1; }

log_step "peer: Playwright over the same $PHOTOS photographs"
as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; cd '$work'; with_display node '$work/peer.cjs' '$url' '$CHROMIUM' '$work/photos' '$work/peer/output'" > "$work/peer.out"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)]; else printf "nan" }'; }
ours_photo="$(sed -n 's/^\[[0-9]*\/[0-9]*\] .* SUCCESS .* \([0-9.]*\)s$/\1/p' "$work/ours.fifo.out" | awk '{ print $1 * 1000 }' | median)"
peer_photo="$(sed -n 's/^sample op=photo ms=\([0-9.]*\)$/\1/p' "$work/peer.out" | median)"
echo "op=photo ours_median_ms=$ours_photo peer_median_ms=$peer_photo ratio=$(awk -v a="$ours_photo" -v b="$peer_photo" 'BEGIN { printf "%.2f", a / b }')"
log="$(ls "$work/ours/logs/"app_*.log | head -n 1)"
for stage in PREPARING VALIDATING LOGIN_CHECK NEW_CHAT UPLOADING PROMPT_INPUT SENDING MESSAGE_SENT GENERATION_MONITOR IMAGE_DETECTED DOWNLOADING RESULT_SAVE SOURCE_MOVE; do
  # A stage's time is the sum of its STAGE_COMPLETED lines within one photograph.
  value="$(awk -v code="$stage" '
    / stage=PREPARING STAGE_STARTED/ { photo++ }
    index($0, " stage=" code " STAGE_COMPLETED: ") { split($0, a, "stage_elapsed_seconds="); split(a[2], b, " "); sum[photo] += b[1] }
    END { for (p in sum) print sum[p] * 1000 }' "$log" | median)"
  # A stage whose text repeats the one before it is not announced again, so it has no time of its own.
  [ "$value" = nan ] || echo "op=stage stage=$stage ours_median_ms=$value"
done
echo "op=memory rss_mb_first=$rss_first rss_mb_last=$rss_last"
