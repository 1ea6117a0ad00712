/*
 * Prepares what browser tests need: a Qt application object, a way to run the event loop, and
 * Chromium's path, switches and display mode. launch_options combines these choices, and
 * TestBrowser launches with them on temporary folders.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QStandardPaths>

#include <cstdlib>
#include <stdexcept>

namespace test_support {

void ensure_application()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // call.
    static int argc = 1;
    static char name[] = "morvane-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

void pump_events(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::filesystem::path chromium_executable()
{
    // A variable that is set but empty counts as unset.
    if (const char* given = std::getenv("MORVANE_TEST_CHROMIUM"); given != nullptr && *given != '\0')
        return given;
    if (const auto found = cdp::find_chromium())
        return *found;
    return "/usr/bin/chromium";
}

std::vector<std::string> closed_network_args()
{
    return {"--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-first-run", "--disable-gpu", "--disable-quic", "--disable-default-apps",
            "--password-store=basic", "--use-mock-keychain"};
}

bool headless()
{
    // "0" forces a visible browser and other non-empty values force headless; without the
    // variable, a missing or empty DISPLAY means headless.
    if (const char* forced = std::getenv("MORVANE_TEST_HEADLESS"); forced != nullptr && *forced != '\0')
        return std::string(forced) != "0";
    const char* display = std::getenv("DISPLAY");
    return display == nullptr || *display == '\0';
}

cdp::LaunchOptions launch_options(const std::filesystem::path& downloads_dir)
{
    cdp::LaunchOptions options;
    options.executable = chromium_executable();
    options.headless = headless();
    options.viewport = {1280, 720};
    options.args = closed_network_args();
    options.downloads_path = downloads_dir;
    return options;
}

TestBrowser::TestBrowser()
{
    ensure_application();
    if (!_profile.isValid() || !_downloads.isValid())
        throw std::runtime_error("could not create the test browser's temporary folders");
    _context = cdp::launch_persistent_context(profile_dir(), launch_options(downloads_dir()));
}

TestBrowser::~TestBrowser()
{
    // The browser is closed before the members are destroyed, so the profile and downloads folders
    // are deleted after it has stopped using them.
    if (_context)
        _context->close();
    _context.reset();
}

std::shared_ptr<cdp::Page> TestBrowser::new_page()
{
    return _context->new_page();
}

}  // namespace test_support
