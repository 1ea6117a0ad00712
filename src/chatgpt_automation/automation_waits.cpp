// The stop test and the two ways of waiting: sliced pauses and polling with a time-out.

#include <algorithm>
#include <thread>

#include "cdp/page.h"
#include "chatgpt_automation/chat_page_watch.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "error_detector/error_codes.h"

namespace morvane {

namespace {

constexpr int WAIT_FOR_INTERVAL_MS = 250;
constexpr int MIN_SLICE_MS = 25;

}  // namespace

void ChatGptAutomation::_check_stop_required() const {
    if (_settings.should_stop && _settings.should_stop()) throw StopRequested();
}

void ChatGptAutomation::_pause(int ms) {
    if (ms <= 0) return;
    // The page's timer keeps delivering the driver's events while we wait.
    if (_page_usable())
        _page->wait_for_timeout(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ChatGptAutomation::_wait_interruptibly(int ms, int slice_ms) {
    const int slice = std::max(MIN_SLICE_MS, slice_ms);
    for (int remaining = std::max(0, ms); remaining > 0; remaining -= slice) {
        _check_stop_required();
        _pause(std::min(remaining, slice));
        _check_chat_page();
    }
    _check_stop_required();
}

void ChatGptAutomation::_check_chat_page() {
    if (_chat_page_watch == nullptr || !_chat_page_watch->needs_check()) return;
    _chat_page_watch->record_check(check_chat_input());
}

void ChatGptAutomation::_wait_for(const std::function<bool()>& condition, int timeout_ms,
                                  const std::string& message) {
    // Only the nominal pauses count, so the condition runs at most ceil(timeout / 250) times.
    for (int counted_ms = 0; counted_ms < timeout_ms; counted_ms += WAIT_FOR_INTERVAL_MS) {
        _check_stop_required();
        if (condition()) return;
        _pause(WAIT_FOR_INTERVAL_MS);
    }
    // A stop requested during the last pause is a stop, not a time-out.
    _check_stop_required();
    throw AutomationFailure(classify_error("TIMEOUT", message));
}

}  // namespace morvane
