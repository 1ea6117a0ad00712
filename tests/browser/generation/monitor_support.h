#pragma once
// Shared by the monitor's tests and benchmark: a page wait, and a photo sent the way the
// worker sends it, with the snapshot taken just before sending.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"

namespace morvane::testing {

/// Polls a page expression until it is truthy; throws after 30 s.
inline void wait_for_page(cdp::Page& page, const std::string& expression) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const cdp::Json value = page.evaluate("() => !!(" + expression + ")");
        if (value.is_boolean() && value.get<bool>()) return;
        page.wait_for_timeout(50);
    }
    throw std::runtime_error("page never satisfied: " + expression);
}

/// Attaches the fixture photo, enters the prompt, takes the snapshot and sends; returns the snapshot.
inline MessageSnapshot send_photo(ChatGptAutomation& automation,
                                  const std::string& prompt = "사진 속 얼굴을 바꿔 주세요.") {
    automation.attach_image(std::filesystem::path(MORVANE_SOURCE_DIR) / "tests/fixtures/photo_landscape.jpg");
    automation.enter_prompt(prompt);
    const MessageSnapshot before = automation.capture_snapshot();
    automation.send_prompt();
    return before;
}

}  // namespace morvane::testing
