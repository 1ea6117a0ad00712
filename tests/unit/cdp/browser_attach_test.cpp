// The browser layer over a scripted transport: attaching to the tabs that are
// open when the driver connects.

#include <string>
#include <vector>

#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/internal.h"
#include "fake_transport.h"

namespace {

using cdp::Json;
using cdp_test::ConnectionTest;

Json page_target(const std::string& target_id) {
    return {{"targetId", target_id}, {"type", "page"}, {"url", "about:blank"}};
}

Json attached(const std::string& session_id, const std::string& target_id) {
    return {
        {"method", "Target.attachedToTarget"},
        {"params",
         {{"sessionId", session_id}, {"targetInfo", page_target(target_id)}, {"waitingForDebugger", true}}}};
}

TEST_F(ConnectionTest, TabWhoseSetUpFailsIsLeftOutWithoutHoldingTheStart) {
    // Two tabs are open; the browser refuses one of the second tab's set-up
    // commands with an ordinary protocol error (not a closed target).
    connect([](const Json& command) -> std::vector<Json> {
        const std::string method = command.value("method", "");
        const std::string session = command.value("sessionId", "");
        if (method == "Browser.getVersion") return {reply(command, {{"product", "Chrome/1"}})};
        if (method == "Target.getTargets")
            return {reply(command, {{"targetInfos", Json::array({page_target("T1"), page_target("T2")})}})};
        if (method == "Target.setAutoAttach")
            return {reply(command, Json::object()), attached("S1", "T1"), attached("S2", "T2")};
        if (session == "S2" && method == "Page.enable")
            return {{{"id", command["id"]},
                     {"sessionId", session},
                     {"error", {{"code", -32000}, {"message", "Internal error"}}}}};
        if (method == "Page.getFrameTree")
            return {
                reply(command,
                      {{"frameTree",
                        {{"frame", {{"id", "F" + session}, {"url", "about:blank"}, {"loaderId", "L1"}}}}}})};
        if (method == "Runtime.evaluate") return {reply(command, {{"result", {{"value", "complete"}}}})};
        return {reply(command, Json::object())};
    });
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

}  // namespace
