#!/usr/bin/env bash
# The "작업 기록" page over a database of 10,000 jobs: the time from building the page until
# its table has painted the first screen of rows (the real model and view, offscreen),
# against the sqlite3 command-line tool reading the same rows (a page of the newest jobs
# with the same columns, its process start included). Run through `./morvane bench history`,
# which builds first.
#
# Prints one line per look (every job; a name search; the failed ones):
#   op=history look=all jobs=10000 rows_loaded=100 rows_on_screen=11 ours_ms=... peer_ms=... ratio=...
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/lib.sh"

tool="$MORVANE_BUILD_DIR/bin/morvane_bench_history"
[ -x "$tool" ] || { echo "bench history: $tool is missing; build first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "bench history: the sqlite3 command-line tool is needed as the peer" >&2; exit 1; }

JOBS="${JOBS:-10000}"
ROUNDS="${ROUNDS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-history.XXXXXX")"
trap 'rm -rf "$work"' EXIT
db="$work/data/morvane.db"
mkdir -p "$work/data" "$work/completed"
"$tool" prepare "$db"

# Jobs as a long night leaves them: mostly successes with results, some failures and stops.
log_step "writing $JOBS jobs into $db"
sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $JOBS)
INSERT INTO jobs (source_path, source_name, source_size, source_modified_time, source_hash, status,
                  attempt_count, result_path, started_at, completed_at, error_code, error_message,
                  created_at, updated_at)
SELECT '$work/input/IMG_' || printf('%05d', i) || '.jpg', 'IMG_' || printf('%05d', i) || '.jpg',
       2000000 + i, 1798000000 + i, printf('%064x', i),
       CASE i % 10 WHEN 0 THEN 'FAILED' WHEN 1 THEN 'STOPPED' ELSE 'SUCCESS' END,
       1 + i % 3,
       CASE WHEN i % 10 > 1 THEN '$work/output/IMG_' || printf('%05d', i) || '_result.png' END,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 1798000000 + 60 * i, 'unixepoch'),
       CASE WHEN i % 10 > 1 THEN strftime('%Y-%m-%dT%H:%M:%S+00:00', 1798000045 + 60 * i, 'unixepoch') END,
       CASE i % 10 WHEN 0 THEN 'DOWNLOAD_FILE_NOT_FOUND' WHEN 1 THEN 'USER_CANCELLED' END,
       CASE i % 10 WHEN 0 THEN 'download file not found' WHEN 1 THEN 'stopped by the user' END,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 1798000000 + 60 * i, 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 1798000050 + 60 * i, 'unixepoch')
FROM n;
SQL

columns="id, source_path, source_name, source_size, source_modified_time, source_hash, status,
  attempt_count, result_path, started_at, completed_at, error_code, error_message, created_at, updated_at"

# The median of ROUNDS runs of a command that prints its milliseconds.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

peer_ms() {  # WHERE clause, limit
  local where="$1" limit="$2" start end
  start=$(date +%s%N)
  sqlite3 "$db" "SELECT $columns FROM jobs $where ORDER BY id DESC LIMIT $limit" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 }'
}

# The page once, offscreen; Qt's notes about the offscreen platform are shown only on a failure.
measure() {  # search, status
  QT_QPA_PLATFORM=offscreen "$tool" measure "$db" "$work/completed" "$1" "$2" 2>"$work/measure.err" ||
    { cat "$work/measure.err" >&2; exit 1; }
}

look() {  # name, search, status, WHERE clause of the same rows
  local name="$1" search="$2" status="$3" where="$4" line ours peer loaded
  ours=$(for _ in $(seq "$ROUNDS"); do
    measure "$search" "$status" | sed -n 's/.*first_screen_ms=\([0-9.]*\).*/\1/p'
  done | median)
  line=$(measure "$search" "$status")
  loaded=$(sed -n 's/.*rows_loaded=\([0-9]*\).*/\1/p' <<<"$line")
  peer=$(for _ in $(seq "$ROUNDS"); do peer_ms "$where" "$loaded"; done | median)
  awk -v name="$name" -v jobs="$JOBS" -v line="$line" -v ours="$ours" -v peer="$peer" 'BEGIN {
    sub(/ first_screen_ms=[0-9.]*/, "", line)
    printf "op=history look=%s jobs=%d %s ours_ms=%.1f peer_ms=%.1f ratio=%.2f\n", name, jobs, line, ours, peer, ours / peer
  }'
}

look all "" "" ""
look search "IMG_09" "" "WHERE source_name LIKE '%IMG\_09%' ESCAPE '\\'"
look failed "" failed "WHERE status IN ('FAILED')"
