#pragma once
// Records what a BrowserWorker signals, in order, on the test's thread, and waits for it.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "worker/browser_worker.h"

namespace test_support {

/// One signal as "name" or "name:argument[:argument]".
class WorkerRecorder {
  public:
    explicit WorkerRecorder(morvane::BrowserWorker& worker);

    const std::vector<std::string>& events() const { return _events; }
    void clear() { _events.clear(); }
    /// How many events equal `event`.
    std::size_t count(const std::string& event) const;
    /// Index of the first event equal to `event` at or after `from`, or npos.
    std::size_t find(const std::string& event, std::size_t from = 0) const;
    /// The first of `expected` that is not found after the ones before it; empty when all
    /// of them came in this order (other events may come between).
    std::string first_missing_in_order(const std::vector<std::string>& expected) const;
    /// Events starting with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) const;

    /// Delivers queued signals until `done()` holds; false after `timeout`.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::minutes(2)) const;
    /// Waits for the event `event` (appearing at or after index `from`).
    bool wait_for(const std::string& event, std::size_t from = 0,
                  std::chrono::milliseconds timeout = std::chrono::minutes(2)) const;

  private:
    void add(const std::string& event) { _events.push_back(event); }

    QObject _context;
    std::vector<std::string> _events;
};

}  // namespace test_support
