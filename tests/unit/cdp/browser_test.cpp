// The browser layer over a scripted transport: attaching to the tabs that are
// open when the driver connects, and a connection that outlives its browser.

#include <string>
#include <vector>

#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/internal.h"
#include "fake_transport.h"

namespace {

using cdp::Json;

Json page_target(const std::string& target_id) {
    return {{"targetId", target_id}, {"type", "page"}, {"url", "about:blank"}};
}

Json attached(const std::string& session_id, const std::string& target_id) {
    return {
        {"method", "Target.attachedToTarget"},
        {"params",
         {{"sessionId", session_id}, {"targetInfo", page_target(target_id)}, {"waitingForDebugger", true}}}};
}

class BrowserTest : public cdp_test::ConnectionTest {
  protected:
    /// A browser with the tabs T1 (session S1) and T2 (S2) open; `refused_session`
    /// gets an ordinary protocol error (not a closed target) for its `Page.enable`.
    void connect_browser(const std::string& refused_session = {}) {
        connect([refused_session](const Json& command) -> std::vector<Json> {
            const std::string method = command.value("method", "");
            const std::string session = command.value("sessionId", "");
            if (method == "Browser.getVersion") return {reply(command, {{"product", "Chrome/1"}})};
            if (method == "Target.getTargets")
                return {
                    reply(command, {{"targetInfos", Json::array({page_target("T1"), page_target("T2")})}})};
            if (method == "Target.setAutoAttach")
                return {reply(command, Json::object()), attached("S1", "T1"), attached("S2", "T2")};
            if (session == refused_session && method == "Page.enable")
                return {{{"id", command["id"]},
                         {"sessionId", session},
                         {"error", {{"code", -32000}, {"message", "Internal error"}}}}};
            if (method == "Page.getFrameTree")
                return {reply(command,
                              {{"frameTree", {{"frame", {{"id", "F" + session}, {"loaderId", "L1"}}}}}})};
            if (method == "Runtime.evaluate") return {reply(command, {{"result", {{"value", "complete"}}}})};
            return {reply(command, Json::object())};
        });
    }
};

TEST_F(BrowserTest, TabWhoseSetUpFailsIsLeftOutWithoutHoldingTheStart) {
    connect_browser("S2");
    const auto browser = cdp::make_browser(connection);
    std::vector<std::string> announced;
    browser->contexts().front()->on_page(
        [&](const std::shared_ptr<cdp::Page>& page) { announced.push_back(page->target_id()); });
    // A tab left waiting would hold the start until this time-out.
    EXPECT_NO_THROW(browser->impl().start(10000));
    const auto pages = browser->contexts().front()->pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages.front()->target_id(), "T1");
    const auto sizes = browser->impl().table_sizes();
    EXPECT_EQ(sizes.pending_targets, 0u);
    EXPECT_EQ(sizes.pages, 1u);
    // The usable tab is announced to the callers once no call waits.
    EXPECT_TRUE(announced.empty());
    connection->deliver_events();
    EXPECT_EQ(announced, std::vector<std::string>{"T1"});
}

TEST_F(BrowserTest, ConnectionThatOutlivesItsBrowserNoLongerReachesIt) {
    connect_browser();
    auto browser = cdp::make_browser(connection);
    browser->impl().start(10000);
    // A caller may keep a tab, and with it the connection, after the browser is gone.
    const std::shared_ptr<cdp::Page> page = browser->contexts().front()->pages().front();
    browser.reset();
    EXPECT_TRUE(page->is_closed());
    EXPECT_EQ(connection->table_sizes().handlers, 0u);
    // What the connection still receives, its end included, reaches no destroyed browser.
    fake->later([&] {
        fake->deliver(attached("S3", "T3"));
        fake->deliver({{"method", "Browser.downloadWillBegin"},
                       {"params", {{"guid", "g1"}, {"frameId", "FS1"}, {"suggestedFilename", "a.png"}}}});
        fake->deliver({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T1"}}}});
        fake->drop("Browser has been closed");
    });
    connection->idle_until([&] { return !connection->is_open(); },
                           cdp::Clock::now() + std::chrono::seconds(10));
    connection->deliver_events();
    EXPECT_FALSE(connection->is_open());
    EXPECT_THROW(page->evaluate("1"), cdp::TargetClosedError);
}

}  // namespace
