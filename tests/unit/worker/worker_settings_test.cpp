// The worker's translation of the configuration into automation and manager settings.

#include "worker/worker_settings.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Apart from the poll interval and the shutdown time, the expected numbers rest on the AppConfig
// defaults, so changing such a default means updating this test too.
TEST(WorkerSettingsTest, TheDefaultConfigurationGivesTheAutomationItsMillisecondTimeouts) {
    AppConfig config;
    config.prompt_confirmation_poll_seconds = 0.2505;  // a fraction of a millisecond is dropped
    bool stop = false;
    // The lambda holds stop by reference, so the later assignment to it shows through options
    // without building them again.
    const ChatGptAutomationOptions options = automation_options(config, std::nullopt, [&] { return stop; });
    EXPECT_EQ(options.navigation_timeout_ms, 60000);
    EXPECT_EQ(options.image_timeout_ms, 600000);
    EXPECT_EQ(options.response_timeout_ms, 120000);
    // 0.2505 s is 250.5 ms; truncation gives 250, where rounding up would give 251.
    EXPECT_EQ(options.prompt_confirmation_poll_ms, 250);
    EXPECT_EQ(options.generation_image_poll_interval_ms, 20000);
    EXPECT_EQ(options.generation_completion_grace_ms, 2000);
    EXPECT_EQ(options.dom_stable_ms, 2000);
    EXPECT_EQ(options.retry_count, 1);
    EXPECT_EQ(options.configured_download_directory, config.output_dir);
    EXPECT_FALSE(options.workflow_started_monotonic);
    // Fatal on failure, because the next lines call the callback.
    ASSERT_TRUE(options.should_stop);
    EXPECT_FALSE(options.should_stop());
    stop = true;
    EXPECT_TRUE(options.should_stop());

    config.browser_graceful_shutdown_seconds = 7;
    const BrowserManagerSettings manager = manager_settings(config);
    // Unlike the automation timeouts, this one stays in seconds: 7 in, 7 out.
    EXPECT_EQ(manager.browser_shutdown_timeout_seconds, 7);
    EXPECT_EQ(manager.chatgpt_url, config.chatgpt_url);
    EXPECT_EQ(manager.viewport.width, 1440);
    EXPECT_TRUE(manager.explicit_launch_args.empty());
}

}  // namespace
}  // namespace morvane
