#pragma once
// Fixture pages for the image-action scans: one browser per test binary, a fresh tab and
// a loopback page per test, and the diagnostic lines an automation emitted.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cdp/context.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace morvane::testing {

/// A 400 x 400 image of 512 x 512 natural pixels, as an <img> with the given attributes.
inline std::string image_tag(const std::string& attributes = "id='target'") {
    return "<img " + attributes +
           " width='400' height='400' style='display:block' src=\"data:image/svg+xml;utf8,<svg "
           "xmlns='http://www.w3.org/2000/svg' width='512' height='512'><rect width='512' height='512' "
           "fill='teal'/></svg>\">";
}

/// A 32 x 32 button with an icon.
inline std::string icon_button(const std::string& attributes, const std::string& style = "") {
    return "<button " + attributes + " style='width:32px;height:32px;padding:0;" + style +
           "'><svg width='16' height='16'><path d='M2 2h12v12H2z'/></svg></button>";
}

class ImageActionPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::ensure_application();
        browser_ = std::make_unique<test_support::TestBrowser>();
        keeper_ = browser_->new_page();  // Chromium quits with its last tab
    }
    static void TearDownTestSuite() {
        keeper_.reset();
        browser_.reset();
    }

    void SetUp() override { page = browser_->new_page(); }
    void TearDown() override {
        if (page && !page->is_closed()) page->close();
        page.reset();
    }

    /// Loads `body` (with margin 0 and a viewport-sized window) as this test's page.
    void load(const std::string& name, const std::string& body) {
        server.add_html("/" + name,
                        "<!doctype html><html><head><meta charset='utf-8'><style>body{margin:0}"
                        "</style></head><body>" +
                            body + "</body></html>");
        page->goto_url(server.url("/" + name));
    }

    ChatGptAutomation automation() {
        return ChatGptAutomation(page, server.url("/"), std::filesystem::path(_temp.path().toStdString()));
    }

    /// An event callback that keeps every diagnostic line.
    EventCallback recorder() {
        return [this](const std::string&, const std::string& message) { lines.push_back(message); };
    }

    bool emitted(const std::string& fragment) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    }

    std::string aria_of(const cdp::Locator& locator) {
        return locator.get_attribute("aria-label", 2000).value_or("");
    }

    test_support::HttpServer server;
    std::shared_ptr<cdp::Page> page;
    std::vector<std::string> lines;

  private:
    QTemporaryDir _temp;
    static inline std::unique_ptr<test_support::TestBrowser> browser_;
    static inline std::shared_ptr<cdp::Page> keeper_;
};

}  // namespace morvane::testing
