/*
 * Writes job ends to the database and rides out periods when it is busy. write is the shared retry
 * loop, and _write_end picks the database call that fits the end. An end that is still busy after
 * its patience waits in _kept, in memory only, until flush writes it in order of arrival.
 */
#include "worker/job_rows.h"

#include <QThread>
#include <algorithm>

#include "logger/logger.h"

namespace morvane {
namespace {

const logging::LogContext JOB_ROW_LOG{.stage = "JOB_ROW"};

std::string describe(const JobEnd& end) {
    return "job_id=" + std::to_string(end.job_id) + " status=" + std::string(to_string(end.status)) +
           " error_code=" + end.error_code.value_or("-");
}

}  // namespace

void JobRows::write(const std::function<void()>& write, std::chrono::milliseconds patience) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            write();
            return;
        } catch (const DatabaseError& failure) {
            // The pause is counted before sleeping, so a wait never starts that would pass the
            // deadline; a patience shorter than RETRY_PAUSE gives exactly one attempt.
            if (!failure.busy() || std::chrono::steady_clock::now() + RETRY_PAUSE > deadline) throw;
            logging::warning(std::string("Database busy; the write is tried again error=") + failure.what(),
                             JOB_ROW_LOG);
        }
        QThread::msleep(static_cast<unsigned long>(RETRY_PAUSE.count()));
    }
}

void JobRows::end(const JobEnd& end, std::chrono::milliseconds patience) {
    // A newer end replaces the kept one for the same job; otherwise a later flush would overwrite
    // the new row with the old state.
    std::erase_if(_kept, [&](const JobEnd& kept) { return kept.job_id == end.job_id; });
    try {
        write([&] { _write_end(end); }, patience);
    } catch (const DatabaseError& failure) {
        if (!failure.busy()) throw;
        logging::error("[JOB_ROW_KEPT] " + describe(end) + " reason=database_busy", JOB_ROW_LOG);
        _kept.push_back(end);
    }
}

// Unlike end, keeps nothing: a busy database reaches the caller as an exception, and the caller
// must handle it.
void JobRows::end_now(const JobEnd& end, std::chrono::milliseconds patience) {
    std::erase_if(_kept, [&](const JobEnd& kept) { return kept.job_id == end.job_id; });
    write([&] { _write_end(end); }, patience);
}

bool JobRows::flush(std::chrono::milliseconds patience) {
    while (!_kept.empty()) {
        const JobEnd end = _kept.front();
        try {
            write([&] { _write_end(end); }, patience);
            logging::info("[JOB_ROW_WRITTEN] " + describe(end) + " decision=KEPT_END_WRITTEN", JOB_ROW_LOG);
        } catch (const DatabaseError& failure) {
            // The end stays at the front for the next flush. Any other error drops it below, so
            // one unwritable row cannot block those behind it.
            if (failure.busy()) return false;
            logging::exception("[JOB_ROW_DROPPED] " + describe(end), failure, JOB_ROW_LOG);
        }
        _kept.erase(_kept.begin());
    }
    return true;
}

void JobRows::_write_end(const JobEnd& end) const {
    if (end.status == JobStatus::SUCCESS && end.result_path) {
        _database.complete_job(end.job_id, *end.result_path);
    } else if (end.result_path) {
        // A result path without SUCCESS means a file was saved but the job ended otherwise, so
        // path and error are recorded together.
        _database.record_result_error(end.job_id, end.status, *end.result_path, end.error_code.value_or(""),
                                      end.error_message.value_or(""));
    } else {
        _database.update_job_status(end.job_id, end.status, end.error_code, end.error_message);
    }
}

}  // namespace morvane
