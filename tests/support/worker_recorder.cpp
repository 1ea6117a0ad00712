/*
 * Turns a BrowserWorker's signals into strings in one ordered list, which tests then search or
 * wait on. Signals emitted in another thread are queued to the thread that created the recorder,
 * so they reach the list only while that thread runs its event loop. wait_until and wait_for do
 * this through pump_events; the query methods just look at what has arrived so far.
 */
#include "support/worker_recorder.h"

#include <algorithm>

#include "support/test_support.h"

namespace test_support {

using morvane::BrowserWorker;

// Connections use _context as receiver, which picks the delivery thread and drops them when the
// recorder is destroyed.
WorkerRecorder::WorkerRecorder(BrowserWorker& worker) {
    // Builds a slot that records "name:text". The slot keeps the bare name pointer, which stays
    // valid because the callers pass string literals.
    const auto with_text = [this](const char* name) {
        return [this, name](const QString& text) { add(std::string(name) + ":" + text.toStdString()); };
    };
    const auto plain = [this](const char* name) { return [this, name] { add(name); }; };
    QObject::connect(&worker, &BrowserWorker::statusChanged, &_context, with_text("status"));
    QObject::connect(&worker, &BrowserWorker::detailLogChanged, &_context, with_text("detail"));
    QObject::connect(&worker, &BrowserWorker::stageChanged, &_context, with_text("stage"));
    QObject::connect(&worker, &BrowserWorker::currentFileChanged, &_context, with_text("file"));
    QObject::connect(&worker, &BrowserWorker::progressChanged, &_context,
                     [this](int progress) { add("progress:" + std::to_string(progress)); });
    QObject::connect(&worker, &BrowserWorker::errorOccurred, &_context, with_text("error"));
    QObject::connect(&worker, &BrowserWorker::browserOpened, &_context, plain("opened"));
    QObject::connect(&worker, &BrowserWorker::browserClosed, &_context, plain("closed"));
    QObject::connect(&worker, &BrowserWorker::singleTestStarted, &_context, with_text("started"));
    QObject::connect(&worker, &BrowserWorker::singleTestCompleted, &_context, with_text("completed"));
    QObject::connect(&worker, &BrowserWorker::singleTestFailed, &_context,
                     [this](const QString& code, const QString& line) {
                         add("failed:" + code.toStdString() + ":" + line.toStdString());
                     });
    QObject::connect(&worker, &BrowserWorker::singleTestStopped, &_context, with_text("stopped"));
    QObject::connect(&worker, &BrowserWorker::imageDetected, &_context, with_text("image"));
    QObject::connect(&worker, &BrowserWorker::tableRowUpdated, &_context,
                     [this](const morvane::TableRowUpdate& row) {
                         add("row:" + row.source_name.toStdString() + ":" + row.status.toStdString());
                     });
    QObject::connect(&worker, &BrowserWorker::shutdownComplete, &_context, plain("shutdown"));
    QObject::connect(&worker, &BrowserWorker::commandFinished, &_context,
                     [this](const QString& command, const QString& outcome) {
                         add("done:" + command.toStdString() + ":" + outcome.toStdString());
                     });
}

// The whole string must match, argument included: "stage" does not count an event "stage:x".
std::size_t WorkerRecorder::count(const std::string& event) const {
    return static_cast<std::size_t>(std::count(_events.begin(), _events.end(), event));
}

// A start at or past the end of the list finds nothing and gives npos.
std::size_t WorkerRecorder::find(const std::string& event, std::size_t from) const {
    for (std::size_t i = from; i < _events.size(); ++i) {
        if (_events[i] == event) return i;
    }
    return std::string::npos;
}

// Each search starts from the index of the previous match. With events a, c, b, the expectation
// {a, b} matches at 0 and 2 and returns an empty string, while {b, a} finds b at 2, no a from
// there on, and returns "a".
std::string WorkerRecorder::first_missing_in_order(const std::vector<std::string>& expected) const {
    std::size_t at = 0;
    for (const std::string& event : expected) {
        at = find(event, at);
        if (at == std::string::npos) return event;
    }
    return {};
}

std::vector<std::string> WorkerRecorder::starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : _events) {
        if (event.starts_with(prefix)) found.push_back(event);
    }
    return found;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. Events are pumped in slices of 20 ms, so a wait can overrun its timeout by about one
// slice or by a slow handler.
bool WorkerRecorder::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump_events(20);
    }
    return true;
}

// Passing the value of events().size() taken before a command as `from` keeps an equal event from
// an earlier command from ending the wait.
bool WorkerRecorder::wait_for(const std::string& event, std::size_t from,
                              std::chrono::milliseconds timeout) const {
    return wait_until([&] { return find(event, from) != std::string::npos; }, timeout);
}

}  // namespace test_support
