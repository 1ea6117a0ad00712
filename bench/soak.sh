#!/usr/bin/env bash
# A long unattended run: many photographs through the simulator with a very short
# generation time, watching the program's memory and descriptors and what it leaves
# running. Run through `./morvane bench soak`, which builds first; the browser runs as
# the unprivileged test user.
#
# Prints the settings, then (targets: every photograph succeeds, memory grows by less
# than 10 MB, no descriptor and no browser process left behind):
#   op=soak photos=N success=S rss_mb_first=... rss_mb_last=... fds_first=... fds_last=... browser_processes_left=...
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

program="$MORVANE_BUILD_DIR/bin/morvane"
sim="$MORVANE_BUILD_DIR/bin/morvane-chat-sim"
[ -x "$program" ] && [ -x "$sim" ] || { echo "bench soak: build first" >&2; exit 1; }
PHOTOS="${PHOTOS:-100}"
GENERATION_MS="${GENERATION_MS:-300}"
UPLOAD_MS="${UPLOAD_MS:-100}"
POLL_SECONDS="${POLL_SECONDS:-0.25}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-soak.XXXXXX")"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# Distinct photographs: one colour each, so that no two share a job.
mkdir -p "$work/root/input"
for i in $(seq "$PHOTOS"); do
  convert -size 480x360 "xc:hsl($(( (i * 37) % 360 )),60%,$(( 30 + i % 40 ))%)" "$work/root/input/photo_$i.png"
done

# The simulator records its own process id: runuser does not pass a signal on to it, so
# killing runuser's id would leave the simulator (and a caller reading our output) waiting.
[ "$(id -u)" -eq 0 ] && chown "$MORVANE_TEST_USER" "$work"
as_test_user bash -c "echo \$\$ > '$work/sim.pid'; exec '$sim' --port 0 --generation-ms '$GENERATION_MS' --upload-ms '$UPLOAD_MS' --image-steps 1" > "$work/sim.out" &
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
sim_pid="$(cat "$work/sim.pid")"
url="$(head -n 1 "$work/sim.out")"

cat > "$work/root/config.json" <<JSON
{
  "chatgpt_url": "$url",
  "browser_type": "chromium",
  "allow_browser_fallback": false,
  "generation_image_poll_interval_seconds": $POLL_SECONDS,
  "generation_completion_grace_seconds": 0.25,
  "image_stable_check_interval_seconds": 0.25,
  "download_poll_interval_seconds": 0.1,
  "download_event_grace_seconds": 2,
  "dom_stable_seconds": 0.25
}
JSON
[ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"
echo "settings photos=$PHOTOS generation_ms=$GENERATION_MS upload_ms=$UPLOAD_MS poll_seconds=$POLL_SECONDS"

log_step "morvane --batch over $PHOTOS photographs"
as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display '$program' --runtime-root '$work/root' --batch" \
  > "$work/out" 2> "$work/err" &
runner=$!
rss_first="" rss_last="" fds_first="" fds_last="" program_pid=""
sample() {
  rss="$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$program_pid/status" 2>/dev/null || true)"
  fds="$(ls "/proc/$program_pid/fd" 2>/dev/null | wc -l)"
}
while kill -0 "$runner" 2>/dev/null; do
  # The program itself, not the shells and the display wrapper that start it.
  [ -z "$program_pid" ] && program_pid="$(pgrep -n -f -- "^$program --runtime-root $work/root --batch" || true)"
  if [ -n "$program_pid" ]; then
    done_count="$(grep -c '^\[[0-9]*/[0-9]*\] ' "$work/out" || true)"
    if [ "$done_count" -ge 1 ] && [ -z "$rss_first" ]; then sample; rss_first="$rss"; fds_first="$fds"; fi
    if [ "$done_count" -ge "$PHOTOS" ] && [ -z "$rss_last" ]; then sample; rss_last="$rss"; fds_last="$fds"; fi
  fi
  sleep 0.1
done
wait "$runner" || true
success="$(sed -n 's/^batch: total=[0-9]* success=\([0-9]*\) .*/\1/p' "$work/out")"
# The browser's helpers may outlive the program by a moment.
for _ in $(seq 150); do pgrep -f -- "--user-data-dir=$work/root" >/dev/null || break; sleep 0.1; done
left="$(pgrep -c -f -- "--user-data-dir=$work/root" || true)"
[ "${success:-0}" -eq "$PHOTOS" ] || { echo "bench soak: not every photograph succeeded" >&2; grep -v '^\[GENERATION' "$work/out" | tail -n 20 >&2; tail -n 20 "$work/err" >&2; }
echo "op=soak photos=$PHOTOS success=${success:-0} rss_mb_first=$rss_first rss_mb_last=$rss_last fds_first=$fds_first fds_last=$fds_last browser_processes_left=${left:-0}"
