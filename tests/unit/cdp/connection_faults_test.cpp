// The message layer where a long unattended run meets it: replies that do not
// parse, stop requests, calls from a foreign thread, tables that must shrink,
// and handlers that call, throw or drop the connection.

#include <QTimer>
#include <thread>

#include "cdp/errors.h"
#include "fake_transport.h"
#include "support/utf16_text.h"

namespace {

using cdp::Json;
using cdp_test::ConnectionTest;

/// Not a std::exception, like the program's stop request.
struct Halt {};

using morvane::test::utf16;

// These replies go out through `deliver_text` as raw UTF-16, because a lone surrogate has no valid
// UTF-8 form and so cannot pass through `deliver`, which dumps a `Json` first.
TEST_F(ConnectionTest, LoneSurrogatesInARepliedTextBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::u16string value;  // the JSON string body as the socket decoded it
        std::string expected;  // UTF-8
    };
    const Case cases[] = {
        {"escaped high half", u"cut \\ud83d", "cut \xEF\xBF\xBD"},
        {"escaped low half", u"\\uDE00 end", "\xEF\xBF\xBD end"},
        {"raw high half", std::u16string(u"x") + char16_t(0xD83D), "x\xEF\xBF\xBD"},
        {"escaped pair kept", u"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"escaped backslash is no escape", u"\\\\ud83d", "\\ud83d"},
    };
    // The script answers nothing, so the one reply to each call is the text queued below with the
    // id that `send` returned.
    connect([](const Json&) { return std::vector<Json>{}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = connection->send("", "Runtime.evaluate", Json::object(), 10000);
        // The queued reply runs only once `wait_reply` pumps the event loop, so the call is
        // already pending when its text arrives.
        fake->later([&, id] {
            fake->deliver_text(u"{\"id\":" + utf16(std::to_string(id)) + u",\"result\":{\"value\":\"" +
                               c.value + u"\"}}");
        });
        EXPECT_EQ(connection->wait_reply(id).value("value", ""), c.expected);
    }
}

// The id comes before the broken literal `tru`, so the text still shows which call it belongs to.
// That call has to fail without using up its 60 seconds, and it must leave the table as an
// answered one does.
TEST_F(ConnectionTest, ReplyThatCannotBeReadFailsItsCallAtOnce) {
    connect([](const Json&) { return std::vector<Json>{}; });
    const int id = connection->send("", "Runtime.evaluate", Json::object(), 60000);
    fake->later(
        [&] { fake->deliver_text(u"{\"id\":" + utf16(std::to_string(id)) + u",\"result\":{\"value\":tru}}"); });
    // The time-out is caught ahead of the general `cdp::Error`; in the other order it could be
    // taken for the expected failure and be reported only as a wrong message.
    try {
        connection->wait_reply(id);
        FAIL() << "the unreadable reply should fail the call";
    } catch (const cdp::TimeoutError&) {
        FAIL() << "the call waited for its time-out";
    } catch (const cdp::Error& failure) {
        EXPECT_NE(std::string(failure.what()).find("could not be read"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(connection->table_sizes().pending_calls, 0u);
}

TEST_F(ConnectionTest, StopTestEndsAWaitEarlyAndItsOwnExceptionPassesUnchanged) {
    connect([](const Json&) { return std::vector<Json>{}; });
    bool stop = false;
    // The timer fires from the event loop that the waiting call pumps, so `stop` turns true about
    // 100 ms into a wait that could last 60 seconds.
    QTimer::singleShot(100, [&] { stop = true; });
    EXPECT_THROW(connection->call("", "Runtime.evaluate", Json::object(), 60000, [&] { return stop; }),
                 cdp::StoppedError);

    // The explicit `bool` is needed because a body that only throws would deduce `void`, which
    // does not convert to a stop test.
    const auto halting = []() -> bool { throw Halt{}; };
    EXPECT_THROW(connection->call("", "Runtime.evaluate", Json::object(), 60000, halting), Halt);
    // Both sends finish before the wait begins, so two calls are pending when `Halt` passes
    // through, and both have to be removed from the table.
    EXPECT_THROW(connection->wait_replies({connection->send("", "A.one", Json::object(), 60000),
                                           connection->send("", "A.two", Json::object(), 60000)},
                                          halting),
                 Halt);
    // The condition never holds, so apart from the one-minute deadline only the exception can end
    // this wait.
    EXPECT_THROW(
        connection->idle_until([] { return false; }, cdp::Clock::now() + std::chrono::minutes(1), halting),
        Halt);
    // No abandoned call stays behind.
    EXPECT_EQ(connection->table_sizes().pending_calls, 0u);
}

TEST_F(ConnectionTest, CallFromAForeignThreadFailsWithoutTouchingTheConnection) {
    connect([](const Json& command) { return std::vector<Json>{reply(command, Json::object())}; });
    std::string failure;
    // The exception has to be caught inside the thread, since one that leaves a thread function
    // ends the process. The `join` makes `failure` readable here without a lock.
    std::thread foreign([&] {
        try {
            connection->send("", "Runtime.evaluate", Json::object(), 1000);
        } catch (const cdp::Error& error) {
            failure = error.what();
        }
    });
    foreign.join();
    EXPECT_NE(failure.find("thread that does not own"), std::string::npos) << failure;
    // The transport records each command it is handed, so an empty list shows that the refused
    // send stopped before it. This has to be checked before the next call, which adds an entry of
    // its own.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(connection->call("", "Browser.getVersion", Json::object(), 5000), Json::object());
}

TEST_F(ConnectionTest, PostedCallsLeaveTheTableWhenAnsweredFailedOrExpired) {
    connect([](const Json& command) -> std::vector<Json> {
        const std::string method = command.value("method", "");
        if (method == "A.answered") return {reply(command, {{"ok", true}})};
        if (method == "A.failed") return {{{"id", command["id"]}, {"error", {{"message", "No target"}}}}};
        return {};
    });
    std::vector<std::string> outcomes;
    // A null `failure` means `result` holds the answer; otherwise the exception carries the
    // outcome, and rethrowing it is how its type is told apart.
    const auto record = [&](Json result, std::exception_ptr failure) {
        if (!failure) {
            outcomes.push_back("ok:" + result.dump());
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const cdp::TimeoutError&) {
            outcomes.push_back("timeout");
        } catch (const cdp::Error& error) {
            outcomes.push_back(std::string("error:") + error.what());
        }
    };
    connection->post("", "A.answered", Json::object(), 5000, record);
    connection->post("", "A.failed", Json::object(), 5000, record);
    // With no answer from the script, this call can only expire. Its 50 ms run out after the other
    // two replies, which are queued without delay, so "timeout" is recorded last.
    connection->post("", "A.unanswered", Json::object(), 50, record);
    for (int i = 0; i < 10; ++i) connection->post("", "A.answered", Json::object(), 5000);  // fire and forget
    // Three outcomes alone would not be enough to wait for: the ten calls without a callback
    // record nothing, and only the table shows that they have gone too.
    pump_until([&] { return outcomes.size() >= 3 && connection->table_sizes().pending_calls == 0; });
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"ok:{\"ok\":true}", "error:A.failed: No target", "timeout"}));
    EXPECT_EQ(connection->table_sizes().pending_calls, 0u);
}

TEST_F(ConnectionTest, CallersHandlersWaitUntilNoCallIsWaiting) {
    // The event comes well before the outer call's reply; a handler run inside
    // that call would hold it for as long as the handler's own call takes.
    connect([&](const Json& command) -> std::vector<Json> {
        if (command.value("method", "") == "Outer.call") {
            // The command is captured by value because the timer fires after the script has
            // returned and its reference has ended. The event returned below is queued at once, so
            // it arrives about 30 ms ahead of this reply.
            QTimer::singleShot(30, [this, command] { fake->deliver(reply(command, {{"outer", true}})); });
            return {{{"method", "E.a"}, {"params", Json::object()}}};
        }
        return {reply(command, {{"inner", true}})};
    });
    std::vector<std::string> seen;
    connection->on_user("", "E.a", [&](const Json&) {
        seen.push_back("handler");
        EXPECT_EQ(connection->call("", "Inner.call", Json::object(), 5000), Json({{"inner", true}}));
    });
    EXPECT_EQ(connection->call("", "Outer.call", Json::object(), 5000), Json({{"outer", true}}));
    // The event was delivered while the outer call was still waiting, so an empty list here proves
    // that its handler was held back.
    EXPECT_TRUE(seen.empty());
    // No further driver call: the thread's own event loop delivers it.
    for (int i = 0; i < 100 && seen.empty(); ++i) test_support::pump_events(10);
    EXPECT_EQ(seen, std::vector<std::string>{"handler"});
}

TEST_F(ConnectionTest, IdleWaitEndsOnceItsConditionHoldsWithNoHandlerDue) {
    connect([](const Json&) { return std::vector<Json>{}; });
    bool seen = false;
    // `on` registers a driver's handler, which runs inside the pump and queues nothing for the
    // callers. The idle wait therefore has to notice the changed condition by itself.
    connection->on("", "E.a", [&](const Json&) { seen = true; });
    fake->later([&] { fake->deliver({{"method", "E.a"}, {"params", Json::object()}}); });
    const auto deadline = cdp::Clock::now() + std::chrono::seconds(60);
    EXPECT_TRUE(connection->idle_until([&] { return seen; }, deadline));
    EXPECT_LT(cdp::Clock::now(), deadline - std::chrono::seconds(30)) << "the wait ran to its deadline";

    // Likewise the end of the connection, which queues nothing for the callers.
    fake->later([&] { fake->drop("Browser has been closed"); });
    EXPECT_TRUE(connection->idle_until([&] { return !connection->is_open(); },
                                       cdp::Clock::now() + std::chrono::seconds(60)));
    // This compares with the first wait's deadline, so both waits together have to finish within
    // 30 seconds of the start.
    EXPECT_LT(cdp::Clock::now(), deadline - std::chrono::seconds(30)) << "the wait ran to its deadline";
}

TEST_F(ConnectionTest, HandlerMayDropTheLastOwnerOfTheConnection) {
    // The driver's own handlers run inside the pump that dispatches, the callers'
    // from an idle wait: either may leave the connection without an owner.
    enum class Kind { DRIVER, CALLER };
    for (const Kind kind : {Kind::DRIVER, Kind::CALLER}) {
        SCOPED_TRACE(kind == Kind::DRIVER ? "driver's handler" : "caller's handler");
        // Each round needs a new connection, because the handler of the round before has released
        // the old one and its transport, leaving `fake` dangling until this sets it again.
        connect([](const Json&) { return std::vector<Json>{}; });
        int after = 0;
        const auto subscribe = [&](cdp::Connection::EventHandler handler) {
            if (kind == Kind::DRIVER)
                connection->on("", "E.a", std::move(handler));
            else
                connection->on_user("", "E.a", std::move(handler));
        };
        subscribe([&](const Json&) { connection.reset(); });
        subscribe([&](const Json&) { ++after; });
        fake->later([&] { fake->deliver({{"method", "E.a"}, {"params", Json::object()}}); });
        // Neither the weak nor the raw pointer owns the connection. A second `shared_ptr` here
        // would keep it alive and the handler would no longer drop the last owner.
        const std::weak_ptr<cdp::Connection> watch = connection;
        cdp::Connection* const raw = connection.get();
        const auto dropped = [&] { return connection == nullptr; };
        const auto deadline = cdp::Clock::now() + std::chrono::seconds(10);
        if (kind == Kind::DRIVER)
            raw->pump_until(dropped, deadline);
        else
            raw->idle_until(dropped, deadline);
        EXPECT_EQ(connection, nullptr);
        EXPECT_EQ(after, 1);  // the event's other handler still ran
        // Once the wait has returned nothing may keep the connection alive, so `raw` must not be
        // used from here on.
        EXPECT_TRUE(watch.expired());
    }
}

TEST_F(ConnectionTest, FailureOfAHandlerRunFromQtsOwnLoopReachesTheNextDriverCall) {
    connect([](const Json& command) { return std::vector<Json>{reply(command, Json::object())}; });
    connection->on_user("", "E.a", [](const Json&) { throw Halt{}; });
    fake->later([&] { fake->deliver({{"method", "E.a"}, {"params", Json::object()}}); });
    // No driver call pumps here: the handler runs from Qt's loop, which no
    // exception may cross.
    test_support::pump_events(50);
    // The exception kept from the loop is thrown here once; the call after it succeeds, so one
    // failed handler does not spoil the connection.
    EXPECT_THROW(connection->deliver_events(), Halt);
    EXPECT_EQ(connection->call("", "Browser.getVersion", Json::object(), 5000), Json::object());
}

}  // namespace
