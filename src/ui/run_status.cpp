/*
 * Supplies the fixed and time-dependent texts for waiting and paused runs; each pause text names
 * the command that continues it.
 */
#include "ui/run_status.h"

#include "worker/usage_limit_reset.h"

namespace morvane::ui {

QString usage_limit_wait_status(const QDateTime& resume_at, const QDateTime& now) {
    return QStringLiteral("사용 한도 해제 대기 (") + usage_limit_moment_text(resume_at, now) +
           QStringLiteral("에 다시 시작)");
}

QString batch_paused_status() {
    return QStringLiteral("일시정지됨 — 전체 시작으로 이어서 진행");
}

QString interval_paused_status() {
    return QStringLiteral("일시정지됨 — 재개로 이어서 진행");
}

}  // namespace morvane::ui
