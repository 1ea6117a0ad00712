#pragma once
// Shared pieces of the browser tests: the Qt application, the Chromium to use,
// launch options for a closed network, and a browser with a throw-away profile.

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/page.h"

namespace test_support {

/// Creates the process's QCoreApplication once (the driver needs one).
void ensure_application();

/// Runs the thread's event loop for `ms` milliseconds.
void pump_events(int ms);

/// The Chromium for tests: $MORVANE_TEST_CHROMIUM, else the one on PATH, else /usr/bin/chromium.
std::filesystem::path chromium_executable();

/// Chromium switches that keep a test browser off the network and quiet.
std::vector<std::string> closed_network_args();

/// Whether test browsers run headless: yes without a display, or when
/// MORVANE_TEST_HEADLESS=1; visible under the display `./morvane test` provides otherwise.
bool headless();

/// Launch options for a test browser that downloads into `downloads_dir`.
cdp::LaunchOptions launch_options(const std::filesystem::path& downloads_dir);

/// A launched Chromium with a fresh profile and downloads folder, both removed
/// (and the browser closed) when this object is destroyed.
class TestBrowser {
  public:
    TestBrowser();
    ~TestBrowser();
    TestBrowser(const TestBrowser&) = delete;
    TestBrowser& operator=(const TestBrowser&) = delete;

    /// A fresh tab (the caller closes it, or leaves it to the destructor).
    std::shared_ptr<cdp::Page> new_page();

    const std::shared_ptr<cdp::BrowserContext>& context() const { return _context; }
    std::filesystem::path profile_dir() const { return _profile.path().toStdString(); }
    std::filesystem::path downloads_dir() const { return _downloads.path().toStdString(); }

  private:
    QTemporaryDir _profile;
    QTemporaryDir _downloads;
    std::shared_ptr<cdp::BrowserContext> _context;
};

}  // namespace test_support
