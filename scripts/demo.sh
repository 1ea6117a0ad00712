#!/usr/bin/env bash
# The demo: starts the chat-service simulator, prepares a demo runtime root whose
# config.json points the program at it, puts a few synthetic photographs into its
# input folder, runs the program on that root and stops the simulator when the
# program exits.
#   MORVANE_DEMO_ROOT      runtime root of the demo (default: demo/ in the project, git-ignored)
#   MORVANE_DEMO_SCENARIO  simulator scenario (default: normal; ./build/bin/morvane-chat-sim --list-scenarios)
#   MORVANE_DEMO_PORT      simulator port (default: 0, a free one)
# Further arguments go to the program.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

demo_root="${MORVANE_DEMO_ROOT:-$MORVANE_ROOT/demo}"
scenario="${MORVANE_DEMO_SCENARIO:-normal}"
port="${MORVANE_DEMO_PORT:-0}"
simulator="$MORVANE_BUILD_DIR/bin/morvane-chat-sim"
program="$MORVANE_BUILD_DIR/bin/morvane"

json_string() {
  local text="${1//\\/\\\\}"
  printf '"%s"' "${text//\"/\\\"}"
}

find_chromium() {
  local candidate
  for candidate in chromium chromium-browser google-chrome; do
    command -v "$candidate" >/dev/null 2>&1 && { command -v "$candidate"; return 0; }
  done
  [ -x /usr/bin/chromium ] && { echo /usr/bin/chromium; return 0; }
  return 1
}

# Writes a fresh config.json, or points an existing one (the window may have saved it) at this run's simulator.
write_config() {
  local url="$1" browser="$2" config="$demo_root/config.json"
  if [ -f "$config" ]; then
    sed -i "s|^\(  \"chatgpt_url\": \).*|\1$(json_string "$url"),|" "$config"
    return 0
  fi
  cat >"$config" <<EOF
{
  "chatgpt_url": $(json_string "$url"),
  "input_dir": "./input",
  "output_dir": "./output",
  "completed_dir": "./completed",
  "failed_dir": "./failed",
  "browser_profile_dir": "./browser_profile",
  "runtime_download_directory": "./runtime/downloads",
  "browser_type": "chromium",
  "browser_executable_path": $(json_string "$browser"),
  "allow_browser_fallback": true,
  "new_chat_timeout_seconds": 15,
  "prompt_input_timeout_seconds": 15,
  "batch_task_interval_seconds": 0,
  "max_generation_wait_seconds": 180,
  "download_timeout_seconds": 60,
  "generation_image_poll_interval_seconds": 2.0,
  "generation_completion_grace_seconds": 1.0,
  "dom_stable_seconds": 1,
  "use_new_chat_for_each_image": true,
  "move_source_after_success": true
}
EOF
}

# A handful of synthetic "photographs" of people, made fresh so the demo needs no files of its own.
make_photos() {
  local input="$demo_root/input"
  mkdir -p "$input"
  if find "$input" -maxdepth 1 -type f | grep -q .; then
    log_step "input folder already holds files; no demo photographs added"
    return 0
  fi
  command -v convert >/dev/null 2>&1 || { log_step "ImageMagick 'convert' missing: no demo photographs"; return 0; }
  convert -size 1200x900 gradient:'#8ec5ff-#fde6c8' \
    -fill '#3f7d4e' -draw "polygon 0,650 300,560 620,620 900,540 1200,600 1200,900 0,900" \
    -fill '#f1c7a5' -draw "circle 450,380 450,450" -fill '#f5d0b0' -draw "circle 760,400 760,465" \
    -fill '#2d5aa0' -draw "roundrectangle 360,470 540,900 50,50" -fill '#a0342d' -draw "roundrectangle 680,480 840,900 50,50" \
    -quality 90 "$input/가족 사진 01.jpg"
  convert -size 800x1000 gradient:'#f7d9e3-#a9d1b7' \
    -fill '#eac0a0' -draw "circle 400,360 400,460" -fill '#4b2d1f' -draw "ellipse 400,300 125,70 180,360" \
    -fill '#6b3fa0' -draw "roundrectangle 230,520 570,1000 80,80" "$input/portrait-02.png"
  convert -size 1280x720 gradient:'#ffe29a-#ffa99f' \
    -fill '#f0c29e' -draw "circle 250,330 250,385" -fill '#e9b894' -draw "circle 640,310 640,370" -fill '#f3cfae' -draw "circle 1030,340 1030,392" \
    -fill '#1f6f8b' -draw "roundrectangle 180,400 320,720 40,40" -fill '#c0392b' -draw "roundrectangle 570,390 710,720 40,40" \
    -fill '#27ae60' -draw "roundrectangle 960,410 1100,720 40,40" -quality 88 "$input/picnic 03.jpg"
  convert -size 1000x750 gradient:'#dfe6ee-#9aa8b8' -fill '#5b6b7b' -draw "rectangle 0,520 1000,750" \
    -fill '#edc4a4' -draw "circle 500,300 500,370" -fill '#34495e' -draw "roundrectangle 390,400 610,750 60,60" \
    -quality 85 "$input/office_04.jpeg"
  log_step "made 4 demo photographs in $input"
}

[ -x "$simulator" ] || { echo "demo: $simulator is missing; run ./morvane build" >&2; exit 1; }
[ -x "$program" ] || { echo "demo: $program is missing; run ./morvane build" >&2; exit 1; }
browser="$(find_chromium)" || { echo "demo: no Chromium found on this machine" >&2; exit 1; }
mkdir -p "$demo_root"

address_file="$(mktemp)"
"$simulator" --port "$port" --scenario "$scenario" --upload-ms 1500 --generation-ms 8000 --image-steps 3 >"$address_file" &
simulator_pid=$!
stop_simulator() {
  kill "$simulator_pid" 2>/dev/null || true
  wait "$simulator_pid" 2>/dev/null || true
  rm -f "$address_file"
}
trap stop_simulator EXIT

for _ in $(seq 100); do
  [ -s "$address_file" ] && break
  kill -0 "$simulator_pid" 2>/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
simulator_url="$(head -n 1 "$address_file")"
[ -n "$simulator_url" ] || { echo "demo: the simulator printed no address" >&2; exit 1; }
log_step "simulator ($scenario) at $simulator_url"

write_config "$simulator_url" "$browser"
make_photos

# Chromium keeps its sandbox, so as root the program runs as the unprivileged test user.
if [ "$(id -u)" -eq 0 ]; then
  ensure_test_user
  chown -R "$MORVANE_TEST_USER" "$demo_root"
  as_test_user bash -c "source '$MORVANE_ROOT/scripts/lib.sh'; with_display \"\$@\"" _ "$program" --runtime-root "$demo_root" "$@"
else
  with_display "$program" --runtime-root "$demo_root" "$@"
fi
