#pragma once
// The states of a batch, the moves allowed between them, and the ways a batch ends. The
// run logic changes its state only through these moves, so what a batch may do next is
// read here, in one table, rather than from a handful of flags.

#include <QMetaType>
#include <QString>
#include <span>

namespace morvane {

enum class BatchState {
    IDLE,              ///< no batch (a single test may run)
    RUNNING,           ///< a batch photograph runs
    INTERVAL_WAIT,     ///< between two photographs, counting down
    INTERVAL_PAUSED,   ///< the interval wait, paused by the user
    USAGE_LIMIT_WAIT,  ///< waiting out the service's usage limit, then the same photograph
    REOPENING,         ///< the browser ended by itself: opening it again, then checking the login
    ENDING,            ///< ended; the running photograph's end is awaited before the report
};

const char* to_string(BatchState state);

/// One allowed move.
struct BatchTransition {
    BatchState from;
    BatchState to;
};

/// Every allowed move. The next photograph started at once after an end is no move: the
/// batch stays RUNNING.
std::span<const BatchTransition> batch_transitions();

bool is_allowed(BatchState from, BatchState to);

/// Why a batch ended.
enum class BatchEndReason {
    FINISHED,       ///< every photograph (and every retry pass) has run
    STOPPED,        ///< the user's stop
    PAUSED,         ///< a session failure: the rest stays PENDING until "전체 시작"
    WINDOW_CLOSED,  ///< the window was closed
    SINGLE_TEST,    ///< a single test was started
    INTERRUPTED,    ///< a termination signal (the headless mode)
};

const char* to_string(BatchEndReason reason);

/// How a batch ended: the reason, and for a pause the code and the line that says what to do.
struct BatchEnding {
    BatchEndReason reason = BatchEndReason::FINISHED;
    QString code;
    QString advice;

    bool operator==(const BatchEnding&) const = default;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::BatchEnding)
Q_DECLARE_METATYPE(morvane::BatchState)
