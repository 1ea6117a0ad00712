#pragma once
// What the window says is happening now while the run's own state says more than the
// worker's last status line: a usage-limit wait that will resume, a pause.

#include <QDateTime>
#include <QString>

namespace morvane::ui {

/// "사용 한도 해제 대기 (12:40에 다시 시작)"; a moment on another day than `now` names the day too.
QString usage_limit_wait_status(const QDateTime& resume_at, const QDateTime& now);

/// After a batch paused on a failure no later photograph could avoid.
QString batch_paused_status();
/// While the wait between two photographs is paused.
QString interval_paused_status();

}  // namespace morvane::ui
