// What a navigation of the chat tab means for a running photograph, and how a new page of
// the service is judged by its composer.

#include "chatgpt_automation/chat_page_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cdp/page.h"

namespace morvane {
namespace {

constexpr const char* CHAT_URL = "https://chat.example.com/";

cdp::FrameNavigation main_frame(std::string url, std::string mime_type = "text/html") {
    return {std::move(url), "frame-1", true, false, std::move(mime_type)};
}

TEST(ClassifyChatNavigation, LeavesForAnythingButAPageOfTheServicesOwnOrigin) {
    struct Case {
        cdp::FrameNavigation navigation;
        ChatNavigation expected;
    };
    const Case cases[] = {
        {main_frame("about:blank", ""), ChatNavigation::LEAVES},
        {main_frame("data:text/html,hello"), ChatNavigation::LEAVES},
        {main_frame("chrome-error://chromewebdata/"), ChatNavigation::LEAVES},
        {main_frame("https://elsewhere.example.org/c/1"), ChatNavigation::LEAVES},
        {main_frame("http://chat.example.com/c/1"), ChatNavigation::LEAVES},        // another scheme
        {main_frame("https://chat.example.com:8443/c/1"), ChatNavigation::LEAVES},  // another port
        // A picture served without Content-Disposition, shown in the tab.
        {main_frame("https://chat.example.com/files/image.png", "image/png"), ChatNavigation::LEAVES},
        {main_frame("https://chat.example.com/c/1"), ChatNavigation::TO_CHECK},
        {main_frame("https://CHAT.example.com:443/gpts?q=1"), ChatNavigation::TO_CHECK},
        {main_frame("https://chat.example.com/c/1", "application/xhtml+xml"), ChatNavigation::TO_CHECK},
        {{"https://chat.example.com/c/1", "frame-1", true, true, ""}, ChatNavigation::STAYS},  // history API
        {{"about:blank", "frame-2", false, false, ""}, ChatNavigation::STAYS},                 // a sub-frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_chat_navigation(c.navigation, CHAT_URL), c.expected)
            << c.navigation.url << " " << c.navigation.mime_type;
}

TEST(ChatPageWatch, APageOfTheServiceIsTheChatOnlyWhenItShowsTheComposerInTime) {
    {
        ChatPageWatch watch(nullptr, CHAT_URL, std::chrono::milliseconds(0));
        watch.on_navigation(main_frame("https://chat.example.com/c/1"));
        ASSERT_TRUE(watch.needs_check());
        watch.record_check(true);  // the conversation reloaded
        EXPECT_FALSE(watch.needs_check());
        EXPECT_FALSE(watch.has_left());
    }
    {
        ChatPageWatch watch(nullptr, CHAT_URL, std::chrono::hours(1));
        watch.on_navigation(main_frame("https://chat.example.com/whats-new?token=secret"));
        watch.record_check(false);  // still within the grace: not yet
        EXPECT_TRUE(watch.needs_check());
        EXPECT_FALSE(watch.has_left());
    }
    {
        ChatPageWatch watch(nullptr, CHAT_URL, std::chrono::milliseconds(0));
        watch.on_navigation(main_frame("https://chat.example.com/whats-new?token=secret"));
        watch.record_check(false);
        EXPECT_TRUE(watch.has_left());
        EXPECT_EQ(watch.left_for(), "https://chat.example.com/whats-new") << "no query in a message";
        EXPECT_FALSE(watch.needs_check());
        // Once left, a later page of the service does not bring the photograph back.
        watch.on_navigation(main_frame("https://chat.example.com/c/1"));
        EXPECT_TRUE(watch.has_left());
        EXPECT_EQ(watch.failure_message(),
                  "The chat tab left the chat page for https://chat.example.com/whats-new");
    }
    {
        // A failure within the grace: without the composer the page is not the chat.
        ChatPageWatch watch(nullptr, CHAT_URL, std::chrono::hours(1));
        watch.on_navigation(main_frame("https://chat.example.com/whats-new"));
        watch.conclude_check(false);
        EXPECT_TRUE(watch.has_left());
    }
}

}  // namespace
}  // namespace morvane
