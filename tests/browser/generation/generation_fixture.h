/*
 * Gives browser tests a page to drive and helpers for serving fixtures and reading diagnostics.
 * Each suite starts and stops its own browser, and each test gets a new page and temporary folder,
 * while one HTTP server lasts for the whole process. A test serves and opens its markup, runs the
 * code under test with errors_root, then inspects the folders and reports written there.
 */
#pragma once
// One browser for the whole test binary, a fresh tab per test, fixture pages from a
// loopback server and a temporary errors root.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdp/page.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace morvane::testing {

class SharedBrowserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::ensure_application();
        browser = std::make_unique<test_support::TestBrowser>();
    }
    static void TearDownTestSuite() { browser.reset(); }

    void SetUp() override {
        // A failed assertion here keeps the test body from running, so tests may rely on page
        // being set.
        ASSERT_TRUE(_temp.isValid());
        page = browser->new_page();
        errors_root = std::filesystem::path(_temp.path().toStdString()) / "errors";
    }
    void TearDown() override {
        if (page && !page->is_closed()) page->close();
        page.reset();
    }

    /// Serves `body` inside a minimal document and opens it.
    void open_fixture(const std::string& name, const std::string& body) {
        server().add_html("/" + name,
                          "<!doctype html><html><head><meta charset='utf-8'></head><body "
                          "style='margin:0'>" +
                              body + "</body></html>");
        page->goto_url(server().url("/" + name));
    }

    /// A PNG of the given size served at `path`.
    static void serve_png(const std::string& path, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it must be filled before it is encoded.
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        server().add(path, {200, "image/png", bytes.toStdString(), {}});
    }

    // Built on first use and shared by every suite in the process, unlike the browser.
    static test_support::HttpServer& server() {
        static test_support::HttpServer instance;
        return instance;
    }

    // The errors root is not created by the fixture, so a missing one means no diagnostics and
    // gives an empty list. The order of entries is unspecified.
    std::vector<std::filesystem::path> diagnostic_folders() const {
        std::vector<std::filesystem::path> folders;
        if (std::filesystem::exists(errors_root)) {
            for (const auto& entry : std::filesystem::directory_iterator(errors_root))
                folders.push_back(entry.path());
        }
        return folders;
    }

    // Keeps the keys in file order. A missing or malformed report makes parse throw, which fails
    // the test.
    static nlohmann::ordered_json read_report(const std::filesystem::path& folder) {
        std::ifstream in(folder / "error.json");
        return nlohmann::ordered_json::parse(in);
    }

    static inline std::unique_ptr<test_support::TestBrowser> browser;
    std::shared_ptr<cdp::Page> page;
    std::filesystem::path errors_root;

  private:
    QTemporaryDir _temp;
};

}  // namespace morvane::testing
