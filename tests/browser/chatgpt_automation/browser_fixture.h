#pragma once
// Shared pieces of the chat-page browser tests: one browser per test suite with a fresh
// tab and no cookies per test, a temporary errors root, and small waits and readers.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdp/page.h"
#include "cdp/session.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "support/test_support.h"

namespace morvane::testing {

/// Time-outs short enough for loopback pages, long enough for a loaded machine.
inline ChatGptAutomationOptions fast_options() {
    ChatGptAutomationOptions options;
    options.navigation_timeout_ms = 20000;
    options.new_chat_timeout_ms = 4000;
    return options;
}

class BrowserTest : public ::testing::Test {
  protected:
    // Before any member of a derived fixture: the loopback server needs the application too.
    BrowserTest() { test_support::ensure_application(); }

    // A suite of its own calls these from its own SetUpTestSuite and TearDownTestSuite.
    static void SetUpTestSuite() {
        test_support::ensure_application();
        _browser = std::make_unique<test_support::TestBrowser>();
        _keeper = _browser->new_page();  // Chromium quits with its last tab
    }
    static void TearDownTestSuite() {
        _keeper.reset();
        _browser.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(_temp.isValid());
        ASSERT_TRUE(_browser) << "the suite's SetUpTestSuite must call BrowserTest::SetUpTestSuite";
        page = _browser->new_page();
        // Each test starts as in a fresh profile: the simulator keeps its chat state in
        // cookies, and cookies do not tell loopback ports apart.
        page->session().send("Network.clearBrowserCookies");
        errors_root = std::filesystem::path(_temp.path().toStdString()) / "logs" / "errors";
    }

    void TearDown() override {
        if (page && !page->is_closed()) page->close();
        page.reset();
    }

    ChatGptAutomation automation_for(const std::string& start_url,
                                     ChatGptAutomationOptions options = fast_options()) {
        return ChatGptAutomation(page, start_url, errors_root, std::move(options));
    }

    /// Diagnostic folders written so far.
    std::vector<std::filesystem::path> diagnostic_folders() const {
        std::vector<std::filesystem::path> folders;
        if (std::filesystem::exists(errors_root)) {
            for (const auto& entry : std::filesystem::directory_iterator(errors_root))
                folders.push_back(entry.path());
        }
        return folders;
    }

    /// Polls a page expression until it is truthy; fails the test after `timeout_ms`.
    void wait_until(const std::string& expression, int timeout_ms = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            const cdp::Json value = page->evaluate("() => !!(" + expression + ")");
            if (value.is_boolean() && value.get<bool>()) return;
            page->wait_for_timeout(50);
        }
        FAIL() << "page never satisfied: " << expression;
    }

    std::shared_ptr<cdp::Page> page;
    std::filesystem::path errors_root;

  private:
    QTemporaryDir _temp;
    static inline std::unique_ptr<test_support::TestBrowser> _browser;
    static inline std::shared_ptr<cdp::Page> _keeper;
};

inline nlohmann::ordered_json read_report(const std::filesystem::path& folder) {
    std::ifstream in(folder / "error.json");
    return nlohmann::ordered_json::parse(in);
}

}  // namespace morvane::testing
