#pragma once
// Sends a photo and a prompt on the simulator's page through the driver alone, for the
// monitor's tests and benchmark (the product's own attachment steps are tested elsewhere).

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cdp/page.h"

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

/// Attaches the fixture photo and types the prompt; the send button is then ready.
inline void attach_and_type(cdp::Page& page, const std::string& prompt = "사진 속 얼굴을 바꿔 주세요.") {
    page.locator("input[type='file'][accept='image/*']")
        .set_input_files({std::filesystem::path(MORVANE_SOURCE_DIR) / "tests/fixtures/photo_landscape.jpg"});
    wait_for_page(page,
                  "(() => { const b = document.querySelector(\"button[data-testid='send-button']\");"
                  " return b && !b.disabled; })()");
    page.locator("textarea[data-testid='prompt-textarea']").fill(prompt);
}

inline void press_send(cdp::Page& page) {
    page.locator("button[data-testid='send-button']").click();
}

}  // namespace morvane::testing
