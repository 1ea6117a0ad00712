// The message layer through a scripted transport: ids, sessions, events,
// time-outs and the end of the socket, without a browser.

#include <string>
#include <vector>

#include "cdp/errors.h"
#include "cdp/session.h"
#include "fake_transport.h"

namespace {

using cdp::Json;
using cdp_test::ConnectionTest;
using cdp_test::FakeTransport;

// The script holds back the first two commands and answers all three when the last one arrives, in
// reverse order, so matching replies by position would give wrong results.
TEST_F(ConnectionTest, RepliesFindTheirCallsByIdInWhateverOrderTheyCome) {
    std::vector<Json> held;
    connect([&](const Json& command) -> std::vector<Json> {
        held.push_back(command);
        if (held.size() < 3) return {};
        // The last command's reply first, an error for the middle one.
        return {reply(held[2], {{"n", 3}}),
                {{"id", held[1]["id"]}, {"error", {{"code", -32000}, {"message", "No node with given id"}}}},
                reply(held[0], {{"n", 1}})};
    });
    // `send` only issues a command and returns its id, so three calls are under way before any is
    // waited for.
    const int first = connection->send("", "A.one", Json::object(), 5000);
    const int second = connection->send("S1", "A.two", {{"x", 1}}, 5000);
    const int third = connection->send("S2", "A.three", Json::object(), 5000);

    ASSERT_EQ(sent.size(), 3u);
    // Json objects compare by key and value, so the order of the fields in the expected text does
    // not matter. The browser's own session, the empty name, is left out of the message
    // altogether, as the next check shows.
    EXPECT_EQ(sent[1], Json::parse(R"({"id": )" + std::to_string(second) +
                                   R"(, "method": "A.two", "params": {"x": 1}, "sessionId": "S1"})"));
    EXPECT_FALSE(sent[0].contains("sessionId"));
    try {
        connection->wait_replies({first, second, third});
        FAIL() << "the error reply should fail the wait";
    } catch (const cdp::TargetClosedError&) {
        FAIL() << "a protocol error is not a closed target";
    } catch (const cdp::Error& failure) {
        // The text names the method of the call that failed, which tells the middle call apart
        // from its neighbours.
        EXPECT_STREQ(failure.what(), "A.two: No node with given id");
    }
    // Every reply was taken, the failed one included: none can be waited for again.
    for (const int id : {first, second, third}) EXPECT_THROW(connection->wait_reply(id), cdp::Error);

    // With four commands held, the script answers the first three once more. Those ids are no
    // longer pending, so the repeated replies must pass unnoticed before the one delivered by hand
    // arrives.
    const int fourth = connection->send("", "A.four", Json::object(), 5000);
    fake->later([&] { fake->deliver(reply(sent.back(), {{"n", 4}})); });
    EXPECT_EQ(connection->wait_reply(fourth), Json({{"n", 4}}));
}

TEST_F(ConnectionTest, EventsReachTheHandlersOfTheirSessionInArrivalOrder) {
    connect([](const Json&) { return std::vector<Json>{}; });
    std::vector<std::string> seen;
    connection->on("S1", "Page.x",
                   [&](const Json& params) { seen.push_back("S1:" + params.value("n", "")); });
    connection->on("", "Page.x",
                   [&](const Json& params) { seen.push_back("browser:" + params.value("n", "")); });
    // Registered for the same session and event as the first handler, so only its removal can keep
    // it silent.
    const cdp::HandlerId removed =
        connection->on("S1", "Page.x", [&](const Json&) { seen.push_back("removed"); });
    connection->off(removed);

    fake->later([&] {
        fake->deliver({{"method", "Page.x"}, {"sessionId", "S1"}, {"params", {{"n", "1"}}}});
        fake->deliver({{"method", "Page.x"}, {"sessionId", "S2"}, {"params", {{"n", "2"}}}});
        // A message without a `sessionId` belongs to the browser and reaches the handler
        // registered under the empty session.
        fake->deliver({{"method", "Page.x"}, {"params", {{"n", "3"}}}});
        fake->deliver({{"method", "Page.y"}, {"sessionId", "S1"}, {"params", {{"n", "4"}}}});
        fake->deliver({{"method", "Page.x"}, {"sessionId", "S1"}, {"params", {{"n", "5"}}}});
        fake->deliver(Json::array({1, 2}));  // not a message: ignored
    });
    // The third expected event, `n` = 5, comes after the strays for S2 and `Page.y`, so a wrongly
    // routed one would already show up in `seen`.
    pump_until([&] { return seen.size() >= 3; });
    EXPECT_EQ(seen, (std::vector<std::string>{"S1:1", "browser:3", "S1:5"}));
}

TEST_F(ConnectionTest, HandlerMayCallWhileEventsKeepTheirOrder) {
    connect([](const Json& command) { return std::vector<Json>{reply(command, {{"ok", true}})}; });
    std::vector<std::string> seen;
    connection->on("", "E.a", [&](const Json&) {
        seen.push_back("a");
        // Both events are delivered in one go, before the reply to this call can come. The wait
        // for that reply therefore dispatches `E.b`, which puts "b" between "a" and "a done".
        EXPECT_EQ(connection->call("", "Inner.call", Json::object(), 5000), Json({{"ok", true}}));
        seen.push_back("a done");
    });
    connection->on("", "E.b", [&](const Json&) { seen.push_back("b"); });
    fake->later([&] {
        fake->deliver({{"method", "E.a"}, {"params", Json::object()}});
        fake->deliver({{"method", "E.b"}, {"params", Json::object()}});
    });
    pump_until([&] { return seen.size() >= 3; });
    // The inner call pumps; the next event is still dispatched after the first began.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a done"}));
}

TEST_F(ConnectionTest, EndOfTheSocketFailsPendingAndLaterCallsAtOnce) {
    connect([](const Json&) { return std::vector<Json>{}; });
    int closes = 0;
    std::string close_reason;
    connection->on_closed([&](const std::string& reason) {
        ++closes;
        close_reason = reason;
    });
    // Queued before the call is made, but it runs only when the call starts to pump, so the socket
    // ends with the call pending.
    fake->later([&] { fake->drop("Browser has been closed"); });
    // A long time-out: only a failure at the socket's end gives TargetClosedError here.
    try {
        connection->call("S1", "Page.navigate", Json::object(), 60000);
        FAIL() << "the call should fail when the socket ends";
    } catch (const cdp::TargetClosedError& failure) {
        EXPECT_STREQ(failure.what(), "Page.navigate: Browser has been closed");
    }
    EXPECT_FALSE(connection->is_open());
    // On a closed connection `send` itself throws; there is no id to wait for.
    EXPECT_THROW(connection->send("", "Browser.getVersion", Json::object(), 60000), cdp::TargetClosedError);
    // The close handler need not have run when the call fails, so the loop is pumped until it has.
    pump_until([&] { return closes > 0; });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(close_reason, "Browser has been closed");
    // Closing a connection that has already ended must not announce the end a second time.
    connection->close();
    EXPECT_EQ(closes, 1);
}

TEST_F(ConnectionTest, DetachedSessionFailsItsCallsButNotTheOthers) {
    // A command for S1 gets the browser's notice that the session is detached in place of a reply;
    // other commands are answered. With time-outs of 60 s, only that notice can end the S1 call
    // early.
    connect([](const Json& command) -> std::vector<Json> {
        if (command.value("sessionId", "") == "S1")
            return {{{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}}};
        return {reply(command, {{"browser", true}})};
    });
    {
        // The block limits the life of the session object, because the record that S1 is gone is
        // kept while this object could still call it.
        const cdp::CdpSession session(connection, "S1");
        EXPECT_THROW(session.send("Runtime.evaluate", Json::object(), 60000), cdp::TargetClosedError);
        EXPECT_TRUE(connection->is_session_gone("S1"));
        EXPECT_FALSE(session.is_attached());
        // Taken after the first failure, to show that the second call is refused without a command
        // reaching the transport.
        const std::size_t sent_before = sent.size();
        EXPECT_THROW(session.send("Runtime.evaluate", Json::object(), 60000), cdp::TargetClosedError);
        EXPECT_EQ(sent.size(), sent_before);  // failed without going out
        EXPECT_EQ(connection->call("", "Browser.getVersion", Json::object(), 5000),
                  Json({{"browser", true}}));
        EXPECT_FALSE(connection->is_session_gone(""));
    }
    // Once nothing can call the session, it is forgotten.
    EXPECT_EQ(connection->table_sizes().gone_sessions, 0u);
}

TEST_F(ConnectionTest, UnansweredCallTimesOutAndItsLateReplyIsIgnored) {
    connect([](const Json&) { return std::vector<Json>{}; });
    try {
        // Nothing answers, so the call runs out its 50 ms; the same number appears in the message
        // checked below.
        connection->call("", "Page.captureScreenshot", Json::object(), 50);
        FAIL() << "the call should time out";
    } catch (const cdp::TargetClosedError&) {
        FAIL() << "a time-out is not a closed target";
    } catch (const cdp::TimeoutError& failure) {
        EXPECT_STREQ(failure.what(), "Page.captureScreenshot: Timeout 50ms exceeded");
    }
    // Built before the next `send`, while the last recorded command is still the expired call;
    // afterwards `sent.back()` would supply the new id.
    const Json late = reply(sent.back(), {{"data", "late"}});
    fake->later([&] { fake->deliver(late); });
    const int next = connection->send("", "Browser.getVersion", Json::object(), 5000);
    // Here `sent.back()` is read when the timer fires and so gives the new command. The late reply
    // was queued first and arrives first, and must not be taken for this call's answer.
    fake->later([&] { fake->deliver(reply(sent.back(), {{"product", "Chrome/1"}})); });
    EXPECT_EQ(connection->wait_reply(next), Json({{"product", "Chrome/1"}}));
}

}  // namespace
