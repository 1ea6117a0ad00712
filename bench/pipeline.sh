#!/usr/bin/env bash
# Ten photographs through the simulator with a fixed generation time: once with
# `morvane --batch`, once with a plain Playwright script doing the same steps without
# any of our checks. Run through `./morvane bench pipeline`, which builds first;
# browsers run as the unprivileged test user.
#
# Prints the settings it used, then:
#   op=photo ours_median_ms=... peer_median_ms=... ratio=...       (fast settings; target ratio <= 1.20)
#   op=stage stage=CODE ours_median_ms=...                          (one line per stage)
#   op=memory rss_mb_first=... rss_mb_last=...                      (target growth < 5 MB)
#   op=photo_defaults ours_median_ms=... peer_median_ms=... ratio=...
#        (the configuration's default monitor settings, a 20-s generation, 3 photographs; target <= 1.10)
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
DEFAULTS_PHOTOS="${DEFAULTS_PHOTOS:-3}"
DEFAULTS_GENERATION_MS="${DEFAULTS_GENERATION_MS:-20000}"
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

# One round: the simulator with GENERATION_MS, then ours over the photographs with the
# given monitor settings, then the peer over the same photographs. Leaves the photo
# medians in ours_photo and peer_photo, and the log of ours in round_log.
# Arguments: NAME PHOTOS GENERATION_MS POLL_SECONDS ACTION_CHECKS IMAGE_CHECKS GRACE_SECONDS INTERVAL_SECONDS
run_round() {
  local name="$1" photos="$2" generation_ms="$3" poll="$4" action="$5" image="$6" grace="$7" interval="$8"
  local dir="$work/$name"
  mkdir -p "$dir/ours/input" "$dir/peer/output" "$dir/photos"
  cp $(ls "$work/photos/"*.png | head -n "$photos") "$dir/photos/"
  cp "$dir/photos/"*.png "$dir/ours/input/"
  [ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"

  # The simulator records its own process id (runuser does not pass a signal on to it).
  as_test_user bash -c "echo \$\$ > '$dir/sim.pid'; exec '$sim' --port 0 --generation-ms '$generation_ms' --upload-ms '$UPLOAD_MS'" > "$dir/sim.out" &
  for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
  sim_pid="$(cat "$dir/sim.pid")"
  local url
  url="$(head -n 1 "$dir/sim.out")"

  cat > "$dir/ours/config.json" <<JSON
{
  "chatgpt_url": "$url",
  "browser_type": "chromium",
  "allow_browser_fallback": false,
  "generation_image_poll_interval_seconds": $poll,
  "generation_action_button_stable_checks": $action,
  "generation_image_stable_checks": $image,
  "generation_completion_grace_seconds": $grace,
  "image_stable_check_interval_seconds": $interval,
  "download_poll_interval_seconds": 0.1,
  "download_event_grace_seconds": 2,
  "dom_stable_seconds": 0.25
}
JSON
  [ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"
  echo "settings round=$name photos=$photos generation_ms=$generation_ms upload_ms=$UPLOAD_MS poll_seconds=$poll action_stable_checks=$action image_stable_checks=$image grace_seconds=$grace stable_check_interval_seconds=$interval"

  # Ours: the photo lines come as each photograph ends; the program's resident memory is
  # read right then, after photo 1 and after the last.
  log_step "ours ($name): morvane --batch over $photos photographs"
  as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display '$program' --runtime-root '$dir/ours' --batch" \
    > "$dir/ours.out" 2> "$dir/ours.err" &
  local runner=$!
  rss_first="" rss_last=""
  local program_pid="" done_count rss
  while kill -0 "$runner" 2>/dev/null; do
    # The program itself, not the wrappers that start it with the same arguments.
    [ -z "$program_pid" ] && program_pid="$(pgrep -f -- "^$program --runtime-root $dir/ours --batch" || true)"
    if [ -n "$program_pid" ]; then
      done_count="$(grep -c '^\[[0-9]*/[0-9]*\] ' "$dir/ours.out" || true)"
      rss="$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$program_pid/status" 2>/dev/null || true)"
      [ "$done_count" -ge 1 ] && [ -z "$rss_first" ] && rss_first="$rss"
      [ "$done_count" -ge "$photos" ] && [ -z "$rss_last" ] && rss_last="$rss"
    fi
    sleep 0.1
  done
  wait "$runner" || { echo "bench pipeline: morvane --batch failed" >&2; cat "$dir/ours.err" >&2; exit 1; }
  grep -q "success=$photos " "$dir/ours.out" || { echo "bench pipeline: not every photograph succeeded" >&2; grep '^\[' "$dir/ours.out" >&2; exit 1; }

  log_step "peer ($name): Playwright over the same $photos photographs"
  as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; cd '$work'; with_display node '$work/peer.cjs' '$url' '$CHROMIUM' '$dir/photos' '$dir/peer/output'" > "$dir/peer.out"
  kill "$sim_pid" 2>/dev/null || true
  sim_pid=""

  ours_photo="$(sed -n 's/^\[[0-9]*\/[0-9]*\] .* SUCCESS .* \([0-9.]*\)s$/\1/p' "$dir/ours.out" | awk '{ print $1 * 1000 }' | median)"
  peer_photo="$(sed -n 's/^sample op=photo ms=\([0-9.]*\)$/\1/p' "$dir/peer.out" | median)"
  round_log="$(ls "$dir/ours/logs/"app_*.log | head -n 1)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)]; else printf "nan" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Distinct photographs (one colour each), the same for both sides.
"$MORVANE_BUILD_DIR/bin/morvane_bench_photos" "$PHOTOS" "$work/photos"

# The fast settings: every stage's time, and the memory growth over the batch.
run_round fast "$PHOTOS" "$GENERATION_MS" "$POLL_SECONDS" "$ACTION_STABLE_CHECKS" "$IMAGE_STABLE_CHECKS" "$GRACE_SECONDS" 0.25
echo "op=photo ours_median_ms=$ours_photo peer_median_ms=$peer_photo ratio=$(ratio "$ours_photo" "$peer_photo")"
# BENCH_KEEP_LOG=FILE keeps the fast round's log, to read where a photograph's time goes.
[ -n "${BENCH_KEEP_LOG:-}" ] && cp "$round_log" "$BENCH_KEEP_LOG"
for stage in PREPARING VALIDATING LOGIN_CHECK NEW_CHAT UPLOADING PROMPT_INPUT SENDING MESSAGE_SENT GENERATION_MONITOR IMAGE_DETECTED DOWNLOADING RESULT_SAVE SOURCE_MOVE; do
  # A stage's time is the sum of its STAGE_COMPLETED lines within one photograph.
  value="$(awk -v code="$stage" '
    / stage=PREPARING STAGE_STARTED/ { photo++ }
    index($0, " stage=" code " STAGE_COMPLETED: ") { split($0, a, "stage_elapsed_seconds="); split(a[2], b, " "); sum[photo] += b[1] }
    END { for (p in sum) print sum[p] * 1000 }' "$round_log" | median)"
  # A stage whose text repeats the one before it is not announced again, so it has no time of its own.
  [ "$value" = nan ] || echo "op=stage stage=$stage ours_median_ms=$value"
done
echo "op=memory rss_mb_first=$rss_first rss_mb_last=$rss_last"

# The configuration's own monitor defaults (20-s poll, 3 image and 2 control readings,
# 2-s grace, 1-s stability interval) on a 20-s generation.
run_round defaults "$DEFAULTS_PHOTOS" "$DEFAULTS_GENERATION_MS" 20 2 3 2 1
echo "op=photo_defaults ours_median_ms=$ours_photo peer_median_ms=$peer_photo ratio=$(ratio "$ours_photo" "$peer_photo")"
