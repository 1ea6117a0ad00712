#!/usr/bin/env bash
# Browser start to a usable chat page (a local page on loopback), in external mode and
# in driver mode, against Playwright's launchPersistentContext on the same Chromium;
# and the time a graceful close takes. Run through `./morvane bench browser`, which
# builds first; browsers run as the unprivileged test user.
#
# Prints:
#   op=start_external ours_median_ms=... peer_median_ms=... ratio=...   (target ratio <= 1.0)
#   op=start_driver   ours_median_ms=... peer_median_ms=... ratio=...   (target ratio <= 1.0)
#   op=close_external ours_median_ms=... peer_median_ms=... ratio=... first_wait_step_ms=...
#   op=close_driver   ours_median_ms=... peer_median_ms=... ratio=...
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_browser"
[ -x "$tool" ] || { echo "bench browser: $tool is missing; build first" >&2; exit 1; }
ROUNDS="${ROUNDS:-3}"     # counted rounds per batch, after one warm-up round
BATCHES="${BATCHES:-3}"
CHROMIUM="${CHROMIUM:-/usr/bin/chromium}"
PLAYWRIGHT_CORE_VERSION="1.66.0"   # the peer, pinned; installed for this run only
# Switches both sides give the driver-launched Chromium on a machine without network.
EXTRA_ARGS=(--disable-background-networking --disable-component-update --disable-sync --password-store=basic)

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-browser.XXXXXX")"
cleanup() {
  exec 3>&- || true   # the page server ends when its input closes
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
cp "$MORVANE_ROOT/bench/browser/peer.cjs" "$MORVANE_ROOT/bench/browser/serve.cjs" "$MORVANE_ROOT/bench/browser/chat.html" "$work/"

log_step "installing playwright-core@$PLAYWRIGHT_CORE_VERSION into $work"
(cd "$work" && npm install --silent --no-audit --no-fund --no-save "playwright-core@$PLAYWRIGHT_CORE_VERSION" >&2)
[ "$(id -u)" -eq 0 ] && chown -R "$MORVANE_TEST_USER" "$work"

mkfifo "$work/server.in"
as_test_user node "$work/serve.cjs" < "$work/server.in" > "$work/port" &
exec 3> "$work/server.in"
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/chat?session=bench"

args_json="$(printf '%s\n' "${EXTRA_ARGS[@]}" | node -e 'console.log(JSON.stringify(require("fs").readFileSync(0, "utf8").trim().split("\n")))')"

# Ours and the peer take turns, so that a change in the machine's load meets both.
for batch in $(seq "$BATCHES"); do
  log_step "batch $batch/$BATCHES: ours, $ROUNDS rounds per mode"
  as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; cd '$work'; with_display '$tool' '$url' '$ROUNDS' '$CHROMIUM' ${EXTRA_ARGS[*]}" >> "$work/ours.out"
  log_step "batch $batch/$BATCHES: peer, Playwright launchPersistentContext, $ROUNDS rounds"
  as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; cd '$work'; with_display node '$work/peer.cjs' '$url' '$ROUNDS' '$CHROMIUM' '$args_json'" >> "$work/peer.out"
done

median() { sed -n "s/^sample op=$2 ms=\([0-9.]*\)$/\1/p" "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peer_start="$(median "$work/peer.out" start)"
peer_close="$(median "$work/peer.out" close)"
for op in start_external start_driver close_external close_driver; do
  ours="$(median "$work/ours.out" "$op")"
  case "$op" in start_*) peer="$peer_start" ;; *) peer="$peer_close" ;; esac
  line="op=$op ours_median_ms=$ours peer_median_ms=$peer ratio=$(ratio "$ours" "$peer")"
  [ "$op" = close_external ] && line="$line first_wait_step_ms=$(sed -n 's/^first_wait_step_ms=\([0-9]*\)$/\1/p' "$work/ours.out" | head -n 1)"
  echo "$line"
done
