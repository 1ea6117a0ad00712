#pragma once
// How one photograph's run ended, recorded once by the worker and read as it is by every
// consumer: the run logic, the batch ledger and report, the window and the headless mode.

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace morvane {

struct PhotographEnd {
    QString source_name;    ///< the file name its row is keyed by
    QString source_path;    ///< where the photograph was run from
    QString status;         ///< SUCCESS, FAILED or STOPPED (the job's end)
    QString code;           ///< empty on success; USER_CANCELLED for a stop
    QString message;        ///< the failure's or the stop's own message
    QString error_line;     ///< the window line of a failure; empty on success and stop
    QString page_notice;    ///< the page's words behind the failure (a usage-limit reply), when read
    QString result_path;    ///< the saved result, also of a failure after it was saved
    QString moved_to;       ///< where the source was moved to; empty when it was not moved
    QString prompt_file;    ///< the photograph's own prompt file it was sent with; empty: the batch prompt
    QString prompt;         ///< the prompt it was sent with, when its own
    int attempt_count = 0;  ///< the job's attempts, this one included (0 when no job was reached)
    QDateTime started;      ///< wall clock
    QDateTime ended;        ///< wall clock
    double seconds = 0;     ///< the run's length on the monotonic clock

    bool succeeded() const { return status == QLatin1String("SUCCESS"); }
    bool operator==(const PhotographEnd&) const = default;
};

/// A job's status while its photograph runs (UPLOADING, GENERATING, ...), as the worker set it.
struct PhotographProgress {
    QString source_name;
    QString status;
    int attempt_count = 0;
    QDateTime started;

    bool operator==(const PhotographProgress&) const = default;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::PhotographEnd)
Q_DECLARE_METATYPE(morvane::PhotographProgress)
