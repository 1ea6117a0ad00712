#pragma once
// Telling the user, away from the window, when a batch needs them: it ended, it paused on
// a session failure, or it waits out a usage limit. One line each: what happened and what
// to do. Where the line goes (the desktop's tray, a test's record) is the notifier's.

#include <QDateTime>
#include <QString>
#include <functional>

#include "report/batch_report.h"

namespace morvane {

class BatchRun;
class BatchLedger;

/// A place that shows a short message to the user.
class BatchNotifier {
  public:
    virtual ~BatchNotifier() = default;
    virtual void notify(const QString& title, const QString& line) = 0;
};

/// The title every batch notice carries.
QString batch_notice_title();
/// "일괄 작업이 끝났습니다: 성공 3 · 실패 1 · 중지 0 · 미실행 0. \"보고서 열기\"로 결과를 확인하세요."
QString batch_end_notice(const BatchReportTotals& totals);
/// "사용 한도에 도달했습니다. 15:46에 자동으로 이어서 진행하니 그대로 두세요." (the date too
/// when `resume_at` is not on the day of `now`).
QString usage_limit_wait_notice(const QDateTime& resume_at,
                                const QDateTime& now = QDateTime::currentDateTime());

/// Sends `run`'s batch events to `notifier` while `enabled()` holds: the end (from the
/// ledger's complete report, so the counts are final), a pause on a session failure (its
/// advice; a paused batch sends no end notice), and the start of a usage-limit wait.
void connect_batch_notices(const BatchRun& run, const BatchLedger& ledger, BatchNotifier& notifier,
                           std::function<bool()> enabled);

}  // namespace morvane
