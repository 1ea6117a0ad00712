/*
 * Supplies the browser-manager tests with settings that lead to a chat page on loopback and record
 * what the manager reports. The driver settings are built on the external ones, so status texts
 * and fatal events land in the fixture's vectors in both modes. The handlers hold a pointer to the
 * fixture, which therefore has to outlive a manager that uses them. Tests wait by running short Qt
 * event loops, because events reach the recorders on the test's own thread.
 */
#include "browser_fixture.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace morvane::testing {
namespace {

constexpr const char* CHAT_PAGE =
    "<!doctype html><html><head><meta charset='utf-8'><title>Chat</title></head>"
    "<body><textarea id='prompt-textarea'></textarea></body></html>";

}  // namespace

std::vector<std::string> offline_chromium_args() {
    return {"--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--password-store=basic"};
}

BrowserManagerTest::BrowserManagerTest() : chat_server(200, CHAT_PAGE, "text/html; charset=utf-8") {
    // The query and fragment carry marker texts, so a test can check that logs and event messages
    // leave them out.
    chat_url = chat_server.url("/chat?token=SECRET123#fragment-secret");
}

BrowserManagerSettings BrowserManagerTest::external_settings(const std::string& executable) {
    BrowserManagerSettings settings;
    settings.browser_type = "chrome";
    settings.executable_path = executable;
    settings.chatgpt_url = chat_url;
    settings.browser_start_timeout_seconds = 30;
    settings.browser_shutdown_timeout_seconds = 5;
    settings.explicit_launch_args = offline_chromium_args();
    settings.status_event_handler = [this](const std::string& text) { statuses.push_back(text); };
    settings.fatal_event_handler = [this](const std::string& code, const std::string& message) {
        fatal_events.emplace_back(code, message);
    };
    return settings;
}

BrowserManagerSettings BrowserManagerTest::driver_settings() {
    // Keeps the handlers, time-outs and launch arguments of the external settings; only the path,
    // type and fallback differ.
    BrowserManagerSettings settings = external_settings("");
    settings.browser_type = "chromium";
    settings.allow_fallback = false;
    return settings;
}

void BrowserManagerTest::pump(int ms) {
    QEventLoop loop;
    // The timer can fire only once exec runs, so the quit cannot come before the loop has begun.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool BrowserManagerTest::pump_until(BrowserManager& manager, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Tested before the first pump, so a condition that already holds returns without delivering
    // an event.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        pump(20);
        // Called for its effect, not its answer: asking is how an ended browser process gets
        // noticed between driver events.
        manager.is_running();
    }
    return true;
}

std::vector<std::string> BrowserManagerTest::fatal_codes() const {
    std::vector<std::string> codes;
    for (const auto& [code, message] : fatal_events) codes.push_back(code);
    return codes;
}

}  // namespace morvane::testing
