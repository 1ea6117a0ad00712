/*
 * Turns a batch's pause, usage-limit wait and end into one-line messages for a notifier. The first
 * two come straight from the run, the end from the ledger. They share one sending function that
 * asks `enabled` before passing a line on.
 */
#include "worker/batch_notices.h"

#include "worker/batch_ledger.h"
#include "worker/batch_run.h"
#include "worker/usage_limit_reset.h"

namespace morvane {

QString batch_notice_title() {
    return QStringLiteral("Morvane");
}

QString batch_end_notice(const BatchReportTotals& totals) {
    return QStringLiteral(
               "일괄 작업이 끝났습니다: 성공 %1 · 실패 %2 · 중지 %3 · 미실행 %4. \"보고서 열기\"로 결과를 "
               "확인하세요.")
        .arg(totals.success)
        .arg(totals.failed)
        .arg(totals.stopped)
        .arg(totals.not_run);
}

QString usage_limit_wait_notice(const QDateTime& resume_at, const QDateTime& now) {
    return QStringLiteral("사용 한도에 도달했습니다. %1에 자동으로 이어서 진행하니 그대로 두세요.")
        .arg(usage_limit_moment_text(resume_at, now));
}

void connect_batch_notices(const BatchRun& run, const BatchLedger& ledger, BatchNotifier& notifier,
                           std::function<bool()> enabled) {
    // `enabled` is asked at each message, so a changed setting applies at once; an empty function
    // means yes. The notifier is held by reference and must outlive these connections.
    auto send = [&notifier, enabled = std::move(enabled)](const QString& line) {
        if (!enabled || enabled()) notifier.notify(batch_notice_title(), line);
    };
    QObject::connect(&run, &BatchRun::batchPaused, &run,
                     [send](const QString&, const QString& advice) { send(advice); });
    QObject::connect(&run, &BatchRun::usageLimitWaitStarted, &run,
                     [send](const QDateTime& resume_at) { send(usage_limit_wait_notice(resume_at)); });
    // The end's notice waits for the complete report, so its counts are final. A paused
    // batch has already said what to do; its end needs no second notice.
    QObject::connect(&ledger, &BatchLedger::batchFinished, &ledger, [&run, send](const BatchReport& report) {
        // Can be read here because the run stores its last ending before it emits `batchEnded`,
        // the signal that makes the ledger finish. With no ending stored, the notice is sent.
        const std::optional<BatchEnding>& ending = run.last_ending();
        if (ending && ending->reason == BatchEndReason::PAUSED) return;
        send(batch_end_notice(report_totals(report)));
    });
}

}  // namespace morvane
