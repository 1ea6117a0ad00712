#pragma once
// Shared set-up of the browser-manager tests: a temporary root, a chat page served on
// loopback, recorded status texts and fatal events, and event pumping.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser_manager/browser_manager.h"
#include "unit/browser_manager/http_stub.h"

namespace morvane::testing {

/// The Chromium every browser test runs.
inline constexpr const char* TEST_CHROMIUM = "/usr/bin/chromium";

/// Switches that keep a Chromium on a machine without network quiet and quick.
std::vector<std::string> offline_chromium_args();

class BrowserManagerTest : public ::testing::Test {
protected:
    BrowserManagerTest();

    std::filesystem::path root() const { return _root.path().toStdString(); }
    std::filesystem::path profile_root() const { return root() / "Browser_Profile"; }
    std::filesystem::path downloads() const { return root() / "downloads"; }

    /// Chrome played by the test Chromium, started as a separate process.
    BrowserManagerSettings external_settings(const std::string& executable = TEST_CHROMIUM);
    /// The driver's own Chromium.
    BrowserManagerSettings driver_settings();

    /// Delivers driver events for `ms` milliseconds.
    static void pump(int ms);
    /// Delivers events (and asks `manager` whether it runs) until `done()` holds; gives up
    /// after a minute so that a fault fails the test instead of hanging it.
    static bool pump_until(BrowserManager& manager, const std::function<bool()>& done);

    std::vector<std::string> fatal_codes() const;

    HttpStub chat_server;
    std::string chat_url;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::string, std::string>> fatal_events;

private:
    QTemporaryDir _root;
};

}  // namespace morvane::testing
