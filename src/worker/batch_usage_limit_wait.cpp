#include <algorithm>
#include <cmath>

#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"
#include "worker/usage_limit_reset.h"

// Waiting out the service's usage limit within a batch: until the time its notice states
// (or a fallback wait), then the photograph that met it runs again; a cap per batch.

namespace morvane {
using namespace batch_items;

bool is_usage_limit(const QString& code) {
    return code == QLatin1String("USAGE_LIMIT_REACHED") || code == QLatin1String("USAGE_LIMIT");
}

QString usage_limit_wait_text(int remaining_seconds) {
    return QStringLiteral("사용 한도 해제 대기 ") + format_elapsed(remaining_seconds);
}

void BatchRun::on_failure_notice(const QString& notice) {
    _limit_notice = notice;
}

int BatchRun::usage_limit_remaining_seconds() const {
    if (!_limit_wait_active || !_limit_wait_end) return 0;
    const double left = std::chrono::duration<double>(*_limit_wait_end - _now()).count();
    return left > 0 ? static_cast<int>(std::ceil(left)) : 0;
}

QString BatchRun::_path_of(const QString& file_name) const {
    for (const ImageFile& file : _files) {
        if (file_name_of(file.path) == file_name)
            return QString::fromStdString(paths::utf8_string(file.path));
    }
    return {};
}

bool BatchRun::_begin_usage_limit_wait(const QString& code) {
    const QString notice = std::exchange(_limit_notice, QString());
    // A stop pressed while the photograph ran ends the batch with it, limit or not.
    if (!_batch_active || _stop_requested || !_policy.resume_after_usage_limit || !is_usage_limit(code)) {
        return false;
    }
    const QString path = _path_of(_current_file);
    if (path.isEmpty()) return false;
    if (_limit_waits >= _policy.usage_limit_max_waits) {
        logging::warning("[USAGE_LIMIT_WAIT_CAP] source_path=" + text(_current_file) +
                         " waits=" + std::to_string(_limit_waits) + "/" +
                         std::to_string(_policy.usage_limit_max_waits) + " decision=NO_MORE_WAITS");
        return false;
    }
    ++_limit_waits;
    _photograph_running = false;
    const QDateTime now = QDateTime::currentDateTime();
    const UsageLimitResume resume =
        usage_limit_resume(notice, now, _policy.usage_limit_wait_minutes, _policy.usage_limit_margin_seconds);
    const qint64 wait_ms = std::max<qint64>(0, now.msecsTo(resume.at));
    _limit_wait_active = true;
    _limit_item = path;
    _limit_resume_at = resume.at;
    _limit_wait_seconds = static_cast<int>((wait_ms + 999) / 1000);
    _limit_wait_end = _now() + std::chrono::milliseconds(wait_ms);
    // The photograph runs again: it is neither done nor failed.
    _set_batch_status(_current_file, PENDING, true);
    _current_stage = usage_limit_wait_text(_limit_wait_seconds);
    logging::warning("[USAGE_LIMIT_WAIT_START] source_path=" + text(_current_file) + " code=" + text(code) +
                     " wait=" + std::to_string(_limit_waits) + "/" +
                     std::to_string(_policy.usage_limit_max_waits) +
                     " resume_at=" + text(resume.at.toString(Qt::ISODate)) +
                     " reset_stated=" + (resume.stated ? "true" : "false") +
                     " wait_seconds=" + std::to_string(_limit_wait_seconds) + " result=WAITING");
    _limit_timer.start();
    emit usageLimitWaitStarted(resume.at);
    emit usageLimitWaitChanged();
    emit controlsChanged(QStringLiteral("usage_limit_wait_start"));
    return true;
}

void BatchRun::usage_limit_tick() {
    if (!_limit_wait_active) return;
    const int remaining = usage_limit_remaining_seconds();
    _current_stage = usage_limit_wait_text(remaining);
    emit usageLimitWaitChanged();
    if (remaining > 0) return;
    _limit_timer.stop();
    _limit_wait_active = false;
    const QString item = std::exchange(_limit_item, QString());
    logging::info("[USAGE_LIMIT_WAIT_COMPLETE] source_path=" + text(file_name_of(item)) +
                  " waited_seconds=" + std::to_string(_limit_wait_seconds) + " decision=RESUME_SAME_PHOTO");
    emit usageLimitWaitChanged();
    if (_batch_active && !item.isEmpty()) {
        _start_photograph(item);
    } else {
        emit controlsChanged(QStringLiteral("usage_limit_wait_cancelled"));
    }
}

void BatchRun::cancel_usage_limit_wait(const QString& reason) {
    if (!_limit_wait_active) return;
    logging::info("[USAGE_LIMIT_WAIT_CANCEL] reason=" + text(reason) +
                  " remaining_seconds=" + std::to_string(usage_limit_remaining_seconds()) +
                  " source_path=" + text(file_name_of(_limit_item)) + " result=CANCELLED");
    _limit_timer.stop();
    _limit_wait_active = false;
    _limit_item.clear();
    emit usageLimitWaitChanged();
}

}  // namespace morvane
