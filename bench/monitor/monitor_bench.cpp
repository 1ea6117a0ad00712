// Benchmark helper for bench/monitor.sh.
//   morvane_bench_monitor cycles ROUNDS   one poll cycle on a finished and on a generating reply,
//                                         next to one Runtime.evaluate round trip on the same page
//   morvane_bench_monitor idle SECONDS    our CPU time while the monitor waits through a generation
//                                         of SECONDS with the default 20-s poll interval

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "browser/generation/monitor_support.h"
#include "browser/sim/sim_process.h"
#include "cdp/connection.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::test::SimProcess;

// Takes a copy, so sorting leaves the caller's samples in their order. An odd count gives the
// middle value and an even one the mean of the middle two: 1, 2, 3, 10 gives 2.5. An empty list
// gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Adds user and system time of this process over all its threads; RUSAGE_SELF leaves out child
// processes. A timeval of 1 s and 250000 microseconds counts as 1.25.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Both fields stay 0 if the monitor ends without reporting a wait.
struct Sample {
    double ms = 0;
    long calls = 0;
};

/// Runs one monitor cycle on the page as it is: from the call until the first poll wait.
Sample one_cycle(const std::shared_ptr<cdp::Page>& page, const SimProcess& sim,
                 const morvane::MessageSnapshot& before, const long& commands) {
    // Joins the two callbacks below: the progress callback sets it once the sample is taken, and
    // should_stop hands it to the monitor, which ends the run.
    std::atomic<bool> stop{false};
    morvane::ChatGptAutomationOptions options;
    // A short interval only shortens the time until the monitor notices the stop; the sample is
    // taken when the wait begins and does not include it.
    options.generation_image_poll_interval_ms = 100;
    options.should_stop = [&] { return stop.load(); };
    morvane::ChatGptAutomation automation(
        page, sim.url("/"), std::filesystem::temp_directory_path() / "morvane-bench-errors", options);
    Sample sample;
    // The counter belongs to the caller and runs on across cycles, so the cycle's own calls are a
    // difference: 120 before and 134 at the wait give 14.
    const long calls_before = commands;
    const Clock::time_point start = Clock::now();
    const auto callback = [&](const std::string& type, const std::string& message) {
        // Testing stop here keeps a second wait message from overwriting the sample of the first.
        if (type != "GENERATION_DIAGNOSTIC" || stop || message.find(" wait_start ") == std::string::npos)
            return;
        sample.ms = milliseconds_since(start);
        sample.calls = commands - calls_before;
        stop = true;
    };
    try {
        // StopRequested is the normal end of a cycle and is swallowed; other exceptions pass on to
        // main().
        automation.detect_generated_image(before, Clock::now(), callback);
    } catch (const morvane::StopRequested&) {
    }
    return sample;
}

// Gives each scenario its own simulator and page, sends one photo, and repeats one_cycle() on the
// reply with the same snapshot, so each round starts from the same point.
int cycles(int rounds) {
    SimProcess::Options sim_options;
    sim_options.generation_ms = 1500;
    test_support::TestBrowser browser;
    for (const std::string scenario : {"normal", "endless_generation"}) {
        sim_options.scenario = scenario;
        SimProcess sim(sim_options);
        const std::shared_ptr<cdp::Page> page = browser.new_page();
        long commands = 0;
        page->session().connection()->set_command_observer(
            [&](const std::string&, const cdp::Json&) { ++commands; });
        page->goto_url(sim.url("/"), "load");
        morvane::testing::wait_for_page(
            *page, "document.querySelector(\"textarea[data-testid='prompt-textarea']\")");
        morvane::ChatGptAutomation sender(page, sim.url("/"), std::filesystem::temp_directory_path());
        const morvane::MessageSnapshot before = morvane::testing::send_photo(sender);
        // The finished case waits for the image's share button, the endless one for a loaded
        // picture. The empty object stands in while there is no picture yet, so the expression is
        // false instead of throwing.
        morvane::testing::wait_for_page(
            *page, scenario == "normal" ? "document.querySelector(\"button[aria-label='이 이미지 공유']\")"
                                        : "(document.querySelector('img.result-picture') || {}).complete");

        std::vector<double> ours, floor;
        long calls = 0;
        one_cycle(page, sim, before, commands);  // warm-up
        for (int round = 0; round < rounds; ++round) {
            const Sample sample = one_cycle(page, sim, before, commands);
            ours.push_back(sample.ms);
            // Keeps the largest count of all rounds, whereas the time printed beside it is a
            // median.
            calls = std::max(calls, sample.calls);
            const Clock::time_point start = Clock::now();
            // The floor is sampled in turn with the cycles, so a change in machine load affects
            // both series alike.
            page->evaluate("() => 1");
            floor.push_back(milliseconds_since(start));
        }
        const double ours_ms = median(ours), floor_ms = median(floor);
        // The ratio falls back to 0 when the floor is 0, which avoids a division by zero.
        std::printf("op=%s ours_median_ms=%.1f calls=%ld floor_ms=%.2f ratio=%.1f\n",
                    scenario == "normal" ? "cycle_finished" : "cycle_generating", ours_ms, calls, floor_ms,
                    floor_ms > 0 ? ours_ms / floor_ms : 0.0);
        std::fflush(stdout);
        page->close();
    }
    return 0;
}

// Monitors a single generation from sending to completion and sets the CPU time used against the
// wall time.
int idle(int seconds) {
    SimProcess::Options sim_options;
    sim_options.generation_ms = seconds * 1000;
    SimProcess sim(sim_options);
    test_support::TestBrowser browser;
    const std::shared_ptr<cdp::Page> page = browser.new_page();
    page->goto_url(sim.url("/"), "load");
    morvane::testing::wait_for_page(*page,
                                    "document.querySelector(\"textarea[data-testid='prompt-textarea']\")");
    // The application's defaults: a 20-s poll interval, a 2-s grace.
    morvane::ChatGptAutomationOptions options;
    options.generation_image_poll_interval_ms = 20000;
    options.generation_completion_grace_ms = 2000;
    morvane::ChatGptAutomation automation(
        page, sim.url("/"), std::filesystem::temp_directory_path() / "morvane-bench-errors", options);
    const morvane::MessageSnapshot before = morvane::testing::send_photo(automation);
    // Read only after the photo is sent, so the cost of starting the browser, loading the page and
    // sending stays out of the share.
    const double cpu_start = cpu_seconds();
    const Clock::time_point start = Clock::now();
    const morvane::GenerationMonitorResult result = automation.monitor_generation(before, Clock::now());
    const double wall = milliseconds_since(start) / 1000.0;
    const double cpu = cpu_seconds() - cpu_start;
    // The share is a fraction, not a percentage: 0.3 CPU seconds over 60 wall seconds prints
    // 0.0050.
    std::printf("op=idle_cpu share=%.4f cpu_seconds=%.2f wall_seconds=%.1f completion=%s\n", cpu / wall, cpu,
                wall, result.completion_reason.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        test_support::ensure_application();
        // std::stoi throws on text that is not a number, which ends in the handler below with exit
        // code 1; an unknown command or a wrong argument count falls through to the usage text and
        // 2.
        if (argc == 3 && std::strcmp(argv[1], "cycles") == 0) return cycles(std::stoi(argv[2]));
        if (argc == 3 && std::strcmp(argv[1], "idle") == 0) return idle(std::stoi(argv[2]));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "morvane_bench_monitor: %s\n", failure.what());
        return 1;
    } catch (const morvane::AutomationInterruption& interruption) {
        std::fprintf(stderr, "morvane_bench_monitor: %s\n", interruption.message().c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: morvane_bench_monitor cycles ROUNDS | idle SECONDS\n");
    return 2;
}
