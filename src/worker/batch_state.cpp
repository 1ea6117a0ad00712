/*
 * Holds the batch's state machine as data: one table of directed moves, a lookup over it, and
 * names for states and end reasons. Whatever is absent from the table is refused by is_allowed, so
 * a new move needs only a new row.
 */
#include "worker/batch_state.h"

#include <algorithm>
#include <array>

namespace morvane {
namespace {

using S = BatchState;

// Each row goes one way, and a return needs its own row. INTERVAL_PAUSED has no row to RUNNING or
// REOPENING: a paused interval must first go back to INTERVAL_WAIT.
constexpr std::array TRANSITIONS{
    // A batch begins running; after a photograph's end it runs the next at once (staying
    // RUNNING), waits the interval or the limit, reopens the browser, or ends.
    BatchTransition{S::IDLE, S::RUNNING},
    BatchTransition{S::RUNNING, S::INTERVAL_WAIT},
    BatchTransition{S::RUNNING, S::USAGE_LIMIT_WAIT},
    BatchTransition{S::RUNNING, S::REOPENING},
    BatchTransition{S::RUNNING, S::ENDING},
    BatchTransition{S::INTERVAL_WAIT, S::RUNNING},
    BatchTransition{S::INTERVAL_WAIT, S::INTERVAL_PAUSED},
    BatchTransition{S::INTERVAL_WAIT, S::REOPENING},
    BatchTransition{S::INTERVAL_WAIT, S::ENDING},
    BatchTransition{S::INTERVAL_PAUSED, S::INTERVAL_WAIT},
    BatchTransition{S::INTERVAL_PAUSED, S::ENDING},
    BatchTransition{S::USAGE_LIMIT_WAIT, S::RUNNING},
    BatchTransition{S::USAGE_LIMIT_WAIT, S::REOPENING},
    BatchTransition{S::USAGE_LIMIT_WAIT, S::ENDING},
    BatchTransition{S::REOPENING, S::RUNNING},
    BatchTransition{S::REOPENING, S::ENDING},
    // The one way back: the ending, once no photograph of the batch is running.
    BatchTransition{S::ENDING, S::IDLE},
};

}  // namespace

// Without a default case, compilers can warn when a new state lacks a name here; the "?" covers
// values outside the enum.
const char* to_string(BatchState state) {
    switch (state) {
        case S::IDLE:
            return "IDLE";
        case S::RUNNING:
            return "RUNNING";
        case S::INTERVAL_WAIT:
            return "INTERVAL_WAIT";
        case S::INTERVAL_PAUSED:
            return "INTERVAL_PAUSED";
        case S::USAGE_LIMIT_WAIT:
            return "USAGE_LIMIT_WAIT";
        case S::REOPENING:
            return "REOPENING";
        case S::ENDING:
            return "ENDING";
    }
    return "?";
}

// The span views a constant with static storage, so callers may keep it.
std::span<const BatchTransition> batch_transitions() {
    return TRANSITIONS;
}

// Direction counts: IDLE to RUNNING is true, RUNNING to IDLE is false because a batch has to pass
// through ENDING. A state to itself is false as well.
bool is_allowed(BatchState from, BatchState to) {
    return std::any_of(TRANSITIONS.begin(), TRANSITIONS.end(),
                       [&](const BatchTransition& move) { return move.from == from && move.to == to; });
}

const char* to_string(BatchEndReason reason) {
    switch (reason) {
        case BatchEndReason::FINISHED:
            return "FINISHED";
        case BatchEndReason::STOPPED:
            return "STOPPED";
        case BatchEndReason::PAUSED:
            return "PAUSED";
        case BatchEndReason::WINDOW_CLOSED:
            return "WINDOW_CLOSED";
        case BatchEndReason::SINGLE_TEST:
            return "SINGLE_TEST";
        case BatchEndReason::INTERRUPTED:
            return "INTERRUPTED";
    }
    return "?";
}

}  // namespace morvane
