#pragma once
// The worker's command vocabulary and its unbounded, thread-safe first-in-first-out queue.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace morvane {

enum class WorkerCommandType { OPEN, CHECK_LOGIN, CLOSE, TEST_SINGLE, CANCEL, SHUTDOWN };

std::string_view to_string(WorkerCommandType type);

/// One queued command; `path` and `prompt` belong to TEST_SINGLE only.
struct WorkerCommand {
    WorkerCommandType type = WorkerCommandType::CANCEL;
    QString path;
    QString prompt;
};

class CommandQueue {
  public:
    void push(WorkerCommand command);
    /// The oldest command, waiting at most `timeout` for one.
    std::optional<WorkerCommand> pop(std::chrono::milliseconds timeout);

  private:
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<WorkerCommand> _commands;
};

}  // namespace morvane
