#pragma once
// Shared pieces of the download-flow browser tests: one browser for the whole test
// binary (a fresh tab per test), a fixture server, temporary output and error folders,
// and a recorder of the events and diagnostic lines a step sends.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser/download/download_test_access.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace morvane::testing {

/// The events one step sent, in order.
class EventRecorder {
  public:
    EventCallback callback() {
        return [this](const std::string& type, const std::string& message) {
            events.push_back({type, message});
        };
    }
    /// Whether some diagnostic line contains `fragment`.
    bool has_line(const std::string& fragment) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) {
            return e.first == "GENERATION_DIAGNOSTIC" && e.second.find(fragment) != std::string::npos;
        });
    }
    /// Every event, one a line, for failure messages.
    std::string dump() const {
        std::string out;
        for (const auto& e : events) out += e.first + " " + e.second + "\n";
        return out;
    }
    /// The types of the events that are not diagnostic lines.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.first != "GENERATION_DIAGNOSTIC") out.push_back(e.first);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> events;
};

class DownloadBrowserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::ensure_application();
        browser = std::make_unique<test_support::TestBrowser>();
        server = std::make_unique<test_support::HttpServer>();
    }
    static void TearDownTestSuite() {
        server.reset();
        browser.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(_temp.isValid());
        page = browser->new_page();
        root = std::filesystem::path(_temp.path().toStdString());
        errors_root = root / "logs" / "errors";
        output_dir = root / "output";
    }
    void TearDown() override {
        if (page && !page->is_closed()) page->close();
        page.reset();
    }

    /// Short download timings; the browser's downloads folder is the runtime folder.
    ChatGptAutomationOptions options() const {
        ChatGptAutomationOptions o;
        o.download_timeout_ms = download_timeout_ms;
        o.download_event_grace_ms = event_grace_ms;
        o.download_poll_interval_ms = 50;
        o.download_stable_checks = 2;
        o.configured_download_directory = output_dir;
        o.runtime_download_directory = browser->downloads_dir();
        return o;
    }

    /// Serves `html` under a fresh path and opens it.
    void open_fixture(const std::string& html) {
        const std::string path =
            "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            std::to_string(++_pages) + ".html";
        server->add_html(path, html);
        page->goto_url(server->url(path));
    }

    std::unique_ptr<ChatGptAutomation> automation() {
        return std::make_unique<ChatGptAutomation>(page, server->url("/"), errors_root, options());
    }

    /// Diagnostic folders written so far.
    std::vector<std::filesystem::path> diagnostic_folders() const {
        std::vector<std::filesystem::path> folders;
        if (std::filesystem::exists(errors_root))
            for (const auto& entry : std::filesystem::directory_iterator(errors_root))
                folders.push_back(entry.path());
        return folders;
    }

    int download_timeout_ms = 2000;
    int event_grace_ms = 500;
    static inline std::unique_ptr<test_support::TestBrowser> browser;
    static inline std::unique_ptr<test_support::HttpServer> server;
    std::shared_ptr<cdp::Page> page;
    std::filesystem::path root;
    std::filesystem::path errors_root;
    std::filesystem::path output_dir;

  private:
    QTemporaryDir _temp;
    int _pages = 0;
};

/// The error.json of a diagnostic folder.
inline nlohmann::ordered_json read_report(const std::filesystem::path& folder) {
    std::ifstream in(folder / "error.json");
    return nlohmann::ordered_json::parse(in);
}

}  // namespace morvane::testing
