/*
 * Waits for a process tree by polling, and ends it by request first, then by force.
 */
#include "cdp/process_tree.h"

#include <QThread>
#include <chrono>

namespace cdp {

bool ProcessTree::wait_until_ended(int ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!any_running()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(20);
    }
}

void ProcessTree::end(int grace_ms) const {
    if (!any_running()) return;
    terminate();
    if (wait_until_ended(grace_ms)) return;
    kill();
    // The result is dropped: after about twice `grace_ms`, `end` can return with processes still
    // running.
    wait_until_ended(grace_ms);
}

}  // namespace cdp
