#include "platform/termination.h"

#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace morvane::platform {
namespace {

std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void record_request(int) {
    requests.fetch_add(1);
}

}  // namespace

void install_termination_handler() {
    struct sigaction action {};
    action.sa_handler = record_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal that started the program closed: stop as for SIGTERM, never die mid-photograph.
    sigaction(SIGHUP, &action, nullptr);
}

int termination_requests() {
    return requests.load();
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace morvane::platform

#endif
