#pragma once
// One browser per test executable, a fresh tab per test, fixture pages served
// on the loopback address.

#include "cdp/errors.h"
#include "cdp/page.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace cdp_test {

/// The executable's browser and server, started before the first test.
class SharedBrowser : public ::testing::Environment {
public:
    void SetUp() override
    {
        test_support::ensure_application();
        browser = std::make_unique<test_support::TestBrowser>();
        server = std::make_unique<test_support::HttpServer>();
    }
    void TearDown() override
    {
        browser.reset();
        server.reset();
    }

    static inline std::unique_ptr<test_support::TestBrowser> browser;
    static inline std::unique_ptr<test_support::HttpServer> server;
};

/// A test with its own tab, closed afterwards.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = SharedBrowser::browser->new_page();
        page->set_default_timeout(10000);
    }
    void TearDown() override
    {
        if (page && !page->is_closed())
            page->close();
    }

    /// Serves `html` under a path named after the test and opens it.
    void open(const std::string& html)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string path = std::string("/") + info->test_suite_name() + "_" + info->name() + ".html";
        server().add_html(path, "<!doctype html><html><head><meta charset=utf-8></head><body>" + html +
                                    "</body></html>");
        page->goto_url(server().url(path));
    }

    static test_support::HttpServer& server() { return *SharedBrowser::server; }

    std::shared_ptr<cdp::Page> page;
};

}  // namespace cdp_test
