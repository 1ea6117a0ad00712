/*
 * Hands commands from any thread to the worker in the order they were pushed, with a bounded wait
 * for the consumer.
 */
#include "worker/command_queue.h"

namespace morvane {

std::string_view to_string(WorkerCommandType type) {
    switch (type) {
        case WorkerCommandType::OPEN:
            return "OPEN";
        case WorkerCommandType::CHECK_LOGIN:
            return "CHECK_LOGIN";
        case WorkerCommandType::CLOSE:
            return "CLOSE";
        case WorkerCommandType::TEST_SINGLE:
            return "TEST_SINGLE";
        case WorkerCommandType::CANCEL:
            return "CANCEL";
        case WorkerCommandType::SHUTDOWN:
            return "SHUTDOWN";
    }
    return "CANCEL";
}

void CommandQueue::push(WorkerCommand command) {
    {
        const std::lock_guard lock(_mutex);
        _commands.push_back(std::move(command));
    }
    // Notified after the lock is released, so the woken thread need not wait for it.
    _ready.notify_one();
}

std::optional<WorkerCommand> CommandQueue::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // The predicate returns at once when a command is already queued and ignores spurious
    // wake-ups.
    if (!_ready.wait_for(lock, timeout, [this] { return !_commands.empty(); })) return std::nullopt;
    WorkerCommand command = std::move(_commands.front());
    _commands.pop_front();
    return command;
}

}  // namespace morvane
