// Times the driver's operations on one fixture page; bench/driver.sh runs the
// same operations through Playwright and prints both side by side.
//
// Usage: morvane_bench_driver FIXTURE_URL ROUNDS
// Prints one line per timed round, "sample op=NAME ms=X", then the memory line
// "memory baseline_kib=A current_kib=B peak_kib=C anon_baseline_kib=D anon_current_kib=E"
// (the anonymous part is the heap; the rest is mostly shared library code).

#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/page.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ":";
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

/// Times `rounds` runs of `operation` after one warm-up run and prints each.
void print_samples(const char* name, int rounds, const std::function<void()>& operation)
{
    operation();  // warm-up: first resolution, code caches
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("sample op=%s ms=%.3f\n", name, ms);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_URL ROUNDS\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    // Qt's own start-up is the baseline: what follows is the driver's.
    const long baseline_kib = status_kib("VmRSS");
    const long anon_baseline_kib = status_kib("RssAnon");

    QTemporaryDir profile;
    QTemporaryDir downloads;
    cdp::LaunchOptions options;
    options.headless = true;
    options.viewport = {1280, 720};
    options.downloads_path = downloads.path().toStdString();
    options.args = {"--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-gpu", "--disable-quic"};
    try {
        auto context = cdp::launch_persistent_context(profile.path().toStdString(), options);
        const auto page = context->pages().front();
        page->goto_url(url);

        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"evaluate", [&] { page->evaluate("() => 1 + 1"); }},
            {"count", [&] { page->locator("div.item").count(); }},
            {"is_visible", [&] { page->locator("div.item").first().is_visible(); }},
            {"text_count", [&] { page->locator("text=Item 150").count(); }},
            {"has_text_count", [&] { page->locator("div.item:has-text('item 15')").count(); }},
            {"bounding_box", [&] { page->locator("div.item").nth(100).bounding_box(); }},
            {"get_attribute", [&] { page->locator("#target").get_attribute("data-x"); }},
            {"click", [&] { page->locator("#button").click(); }},
            {"fill", [&] { page->locator("#input").fill("hello world"); }},
            {"screenshot", [&] { page->screenshot(true); }},
            {"content", [&] { page->content(); }},
        };
        for (const auto& [name, operation] : operations)
            print_samples(name, rounds, operation);
        std::printf("memory baseline_kib=%ld current_kib=%ld peak_kib=%ld anon_baseline_kib=%ld anon_current_kib=%ld\n",
                    baseline_kib, status_kib("VmRSS"), status_kib("VmHWM"), anon_baseline_kib, status_kib("RssAnon"));
        std::fflush(stdout);
        context->close();
    } catch (const cdp::Error& failure) {
        std::fprintf(stderr, "bench driver: %s\n", failure.what());
        return 1;
    }
    return 0;
}
