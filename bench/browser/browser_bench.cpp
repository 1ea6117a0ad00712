// Time from BrowserManager::start() to a usable chat page, in external mode (Chrome
// played by the given Chromium, attached over loopback CDP) and in driver mode, and the
// time a graceful close takes.
// Usage: morvane_bench_browser CHAT_URL ROUNDS EXECUTABLE [EXTRA_ARG...]
// Prints one "sample op=NAME ms=X" line per counted round of start_external, start_driver,
// close_external and close_driver, then "first_wait_step_ms=X".

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "browser_manager/browser_manager.h"
#include "cdp/page.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Waits until the chat page's input exists, as the automation's first look at it does.
void wait_until_usable(cdp::Page& page) {
    page.wait_for_load_state("load");
    while (!page.evaluate("() => document.querySelector('#prompt-textarea') !== null").get<bool>()) page.wait_for_timeout(10);
}

struct Timings {
    std::vector<double> starts;
    std::vector<double> closes;
};

/// Round 0 warms the profile and the caches and is not counted.
Timings measure(const morvane::BrowserManagerSettings& settings, const std::string& url, int rounds) {
    QTemporaryDir root;
    Timings timings;
    for (int round = 0; round <= rounds; ++round) {
        morvane::BrowserManager manager(root.path().toStdString() + "/profile", root.path().toStdString() + "/downloads",
                                        settings);
        const auto begin = Clock::now();
        const auto page = manager.start();
        if (manager.launch_mode() == morvane::LAUNCH_MODE_PLAYWRIGHT_DIRECT) page->goto_url(url);
        wait_until_usable(*page);
        const double started = ms_since(begin);
        const auto closing = Clock::now();
        manager.close();
        const double closed = ms_since(closing);
        if (round > 0) {
            timings.starts.push_back(started);
            timings.closes.push_back(closed);
        }
    }
    return timings;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CHAT_URL ROUNDS EXECUTABLE [EXTRA_ARG...]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    const std::string executable = argv[3];

    morvane::BrowserManagerSettings external;
    external.browser_type = "chrome";
    external.executable_path = executable;
    external.chatgpt_url = url;
    morvane::BrowserManagerSettings driver = external;
    driver.browser_type = "chromium";
    driver.allow_fallback = false;
    driver.explicit_launch_args.assign(argv + 4, argv + argc);

    const Timings external_timings = measure(external, url, rounds);
    const Timings driver_timings = measure(driver, url, rounds);
    const auto print = [](const char* op, const std::vector<double>& samples) {
        for (const double ms : samples) std::printf("sample op=%s ms=%.1f\n", op, ms);
    };
    print("start_external", external_timings.starts);
    print("start_driver", driver_timings.starts);
    print("close_external", external_timings.closes);
    print("close_driver", driver_timings.closes);
    std::printf("first_wait_step_ms=%.0f\n", external.browser_shutdown_timeout_seconds * 1000.0);
    return 0;
}
