// The batch's states: the table of allowed moves, and the moves the run makes for each
// thing that can happen in each state, allowed and refused.

#include "worker/batch_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "batch_run_fixture.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using batch_test::BatchScene;
using batch_test::ended;
using batch_test::worker_meets_limit;
using S = BatchState;
using Move = std::pair<S, S>;

// Written by hand: the table test checks only the states listed here, so a state added to the enum
// has to be added here too.
constexpr S ALL_STATES[] = {
    S::IDLE, S::RUNNING, S::INTERVAL_WAIT, S::INTERVAL_PAUSED, S::USAGE_LIMIT_WAIT, S::REOPENING, S::ENDING};

TEST(BatchStateTableTest, EveryBatchStateEndsThroughTheOneEndingWhichAloneLeadsBackToIdle) {
    for (const S from : ALL_STATES) {
        for (const S to : ALL_STATES) {
            // IDLE and ENDING are left out as starting points because their moves to ENDING must
            // be refused, which the refused list and the check on ENDING below cover.
            if (to == S::ENDING && from != S::IDLE && from != S::ENDING) {
                EXPECT_TRUE(is_allowed(from, to)) << to_string(from) << " may end";
            }
            // Comparing for equality tests both directions: ENDING to IDLE must be allowed, and
            // every other way into IDLE, IDLE to IDLE included, must be refused.
            if (to == S::IDLE) {
                EXPECT_EQ(is_allowed(from, to), from == S::ENDING) << to_string(from);
            }
            if (from == S::ENDING) {
                EXPECT_EQ(is_allowed(from, to), to == S::IDLE) << to_string(to);
            }
        }
    }
    // The loops above decide none of these pairs. RUNNING to RUNNING is here because starting the
    // next photograph at once is no move, as the failure case below expects with its empty list.
    const Move refused[] = {
        {S::IDLE, S::INTERVAL_WAIT},
        {S::IDLE, S::USAGE_LIMIT_WAIT},
        {S::IDLE, S::REOPENING},
        {S::IDLE, S::ENDING},
        {S::RUNNING, S::INTERVAL_PAUSED},
        {S::INTERVAL_PAUSED, S::RUNNING},
        {S::INTERVAL_PAUSED, S::REOPENING},
        {S::USAGE_LIMIT_WAIT, S::INTERVAL_WAIT},
        {S::REOPENING, S::INTERVAL_WAIT},
        {S::REOPENING, S::USAGE_LIMIT_WAIT},
        {S::RUNNING, S::RUNNING},
        {S::INTERVAL_WAIT, S::USAGE_LIMIT_WAIT},
    };
    for (const auto& [from, to] : refused)
        EXPECT_FALSE(is_allowed(from, to)) << to_string(from) << "->" << to_string(to);
}

/// A batch brought into one of its states, recording its moves and ends from then on.
class Scene : public BatchScene {
  public:
    // The recorders are connected before a scene is brought into its state, so they also catch the
    // moves on the way there; the test clears them before its event.
    Scene() {
        QObject::connect(&run, &BatchRun::stateChanged, &run,
                         [this](S from, S to) { moves.emplace_back(from, to); });
        QObject::connect(&run, &BatchRun::batchEnded, &run,
                         [this](const BatchEnding& ending) { endings.push_back(ending); });
        QObject::connect(&run, &BatchRun::openBrowserRequested, &run, [this] { ++opens; });
    }

    // Ways into each state, on three photographs a, b and c.
    void running_with_interval() { running(60); }
    void running_without_interval() { running(0); }
    // ASSERT_TRUE returns from this function alone, so after a refused start the calling step
    // still goes on and its case fails further down as well.
    void running(int interval) {
        ready({"a.jpg", "b.jpg", "c.jpg"});
        // The cases rest on this policy: a session failure ends the batch as PAUSED, and a usage
        // limit leads to a wait instead of an end. Two allowed waits leave room for the single one
        // a case uses.
        run.set_policy(
            {.pause_on_session_failure = true, .resume_after_usage_limit = true, .usage_limit_max_waits = 2});
        ASSERT_TRUE(run.start_all(interval));
        worker_starts("a.jpg");
    }
    // Two photographs are still queued after the success of a.jpg, so there is something to wait
    // for.
    void interval_wait() {
        running(60);
        run.on_photograph_ended(ended("a.jpg", "SUCCESS"));
    }
    void interval_paused() {
        interval_wait();
        run.toggle_pause();
    }
    // The ten minutes in the message are 600 seconds, well inside the 3600 that tick_out lets
    // pass.
    void usage_limit_wait() {
        running(0);
        worker_meets_limit(run, "a.jpg", QStringLiteral("Try again in 10 minutes."));
    }
    void reopening() {
        running(0);
        browser_ends_during("a.jpg");
    }
    // The order matters: the error comes before the close, and that is what tells a browser that
    // ended by itself from one the user closed. The photograph's own end comes last and carries
    // the same error code.
    void browser_ends_during(const std::string& name) {
        run.on_error(QStringLiteral("BROWSER_CRASH: gone"));
        run.on_browser_closed();
        PhotographEnd end = ended(name, "STOPPED", "BROWSER_CRASH", QStringLiteral("BROWSER_CRASH: gone"));
        end.source_path = QString::fromStdString((input() / name).string());
        run.on_photograph_ended(end);
    }

    std::vector<Move> moves;
    std::vector<BatchEnding> endings;
    int opens = 0;
};

// Each case builds a fresh scene, brings it into a state, fires one event and compares the
// complete list of moves, so a missing, extra or reordered move fails. The reason for the end is
// compared as well.
TEST(BatchTransitionsTest, EachEventMovesTheBatchAsTheTableAllows) {
    using R = BatchEndReason;
    struct Case {
        const char* what;
        // Points to a member function without arguments, which is why running(int) has the two
        // wrappers with a fixed interval.
        void (Scene::*reach)();
        std::function<void(Scene&)> event;
        // An empty list means that the event must leave the state as it is.
        std::vector<Move> expected;
        std::optional<R> ended_for;  ///< how the batch ended, when it did
    };
    // Ticks both waits, so one helper serves either state; the tick that doesn't belong to the
    // current state must add no move. In a paused wait neither tick may do anything.
    const auto tick_out = [](Scene& t) {
        t.pass(3600s);
        t.run.interval_tick();
        t.run.usage_limit_tick();
    };
    // Plays a whole reopening, from the opened browser to the login check. The case expects a
    // single move to RUNNING from all four calls together, so a second confirmation must not move
    // the batch again.
    const auto login_again = [](Scene& t) {
        t.run.on_browser_opened();
        t.run.on_command_finished(QStringLiteral("OPEN"), QStringLiteral("LOGIN_OK"));
        t.run.on_status_changed(QStringLiteral("로그인 완료"));
        t.run.on_command_finished(QStringLiteral("CHECK_LOGIN"), QStringLiteral("LOGIN_OK"));
    };
    const Case cases[] = {
        // RUNNING
        {"a success with an interval",
         &Scene::running_with_interval,
         [](Scene& t) { t.run.on_photograph_ended(ended("a.jpg", "SUCCESS")); },
         {{S::RUNNING, S::INTERVAL_WAIT}},
         std::nullopt},
        {"a failure starts the next at once",
         &Scene::running_without_interval,
         [](Scene& t) { t.run.on_photograph_ended(ended("a.jpg", "FAILED", "TIMEOUT")); },
         {},
         std::nullopt},
        {"a usage limit",
         &Scene::running_without_interval,
         [](Scene& t) { worker_meets_limit(t.run, "a.jpg", {}); },
         {{S::RUNNING, S::USAGE_LIMIT_WAIT}},
         std::nullopt},
        {"the browser's own end",
         &Scene::running_without_interval,
         [](Scene& t) { t.browser_ends_during("a.jpg"); },
         {{S::RUNNING, S::REOPENING}},
         std::nullopt},
        {"a session failure",
         &Scene::running_without_interval,
         [](Scene& t) { t.run.on_photograph_ended(ended("a.jpg", "STOPPED", "LOGIN_REQUIRED")); },
         {{S::RUNNING, S::ENDING}, {S::ENDING, S::IDLE}},
         R::PAUSED},
        {"a stop ends with the running photograph's end",
         &Scene::running_without_interval,
         [](Scene& t) {
             // With a photograph running, a stop takes two steps: the state turns to ENDING at
             // once, but the end is reported only when the photograph ends. Its SUCCESS doesn't
             // change the reason, which stays STOPPED.
             t.run.cancel();
             EXPECT_EQ(t.run.state(), S::ENDING);
             EXPECT_TRUE(t.endings.empty()) << "not before the photograph's end";
             t.run.on_photograph_ended(ended("a.jpg", "SUCCESS"));
         },
         {{S::RUNNING, S::ENDING}, {S::ENDING, S::IDLE}},
         R::STOPPED},
        {"the window closed",
         &Scene::running_without_interval,
         [](Scene& t) {
             // The reason given here must survive the photograph's later USER_CANCELLED. During a
             // wait no photograph is running, so the same call completes the end alone.
             t.run.end_batch(R::WINDOW_CLOSED);
             t.run.on_photograph_ended(ended("a.jpg", "STOPPED", "USER_CANCELLED"));
         },
         {{S::RUNNING, S::ENDING}, {S::ENDING, S::IDLE}},
         R::WINDOW_CLOSED},
        {"a pause toggle is refused",
         &Scene::running_without_interval,
         [](Scene& t) { t.run.toggle_pause(); },
         {},
         std::nullopt},
        // INTERVAL_WAIT and INTERVAL_PAUSED
        {"the interval runs out",
         &Scene::interval_wait,
         tick_out,
         {{S::INTERVAL_WAIT, S::RUNNING}},
         std::nullopt},
        {"pause",
         &Scene::interval_wait,
         [](Scene& t) { t.run.toggle_pause(); },
         {{S::INTERVAL_WAIT, S::INTERVAL_PAUSED}},
         std::nullopt},
        {"a single test during the wait",
         &Scene::interval_wait,
         [](Scene& t) { t.run.start_single(2); },
         {{S::INTERVAL_WAIT, S::ENDING}, {S::ENDING, S::IDLE}},
         R::SINGLE_TEST},
        {"the window closed during the wait",
         &Scene::interval_wait,
         [](Scene& t) { t.run.end_batch(R::WINDOW_CLOSED); },
         {{S::INTERVAL_WAIT, S::ENDING}, {S::ENDING, S::IDLE}},
         R::WINDOW_CLOSED},
        {"the browser closed by the user",
         &Scene::interval_wait,
         [tick_out](Scene& t) {
             // No error comes before this close, so it counts as the user's. The ticks follow to
             // show that the elapsed interval doesn't start the next photograph: a move to RUNNING
             // would break the expected list.
             t.run.on_browser_closed();
             tick_out(t);
         },
         {{S::INTERVAL_WAIT, S::ENDING}, {S::ENDING, S::IDLE}},
         R::PAUSED},
        {"the browser ended by itself",
         &Scene::interval_wait,
         [tick_out](Scene& t) {
             // The same close as in the case before, but after an error, now leads to REOPENING.
             // The ticks must neither start a photograph nor end the batch while the browser is
             // gone.
             t.run.on_error(QStringLiteral("BROWSER_PROCESS_EXITED: gone"));
             t.run.on_browser_closed();
             tick_out(t);
         },
         {{S::INTERVAL_WAIT, S::REOPENING}},
         std::nullopt},
        {"a paused wait does not run out", &Scene::interval_paused, tick_out, {}, std::nullopt},
        {"resume",
         &Scene::interval_paused,
         [](Scene& t) { t.run.toggle_pause(); },
         {{S::INTERVAL_PAUSED, S::INTERVAL_WAIT}},
         std::nullopt},
        {"a signal during the paused wait",
         &Scene::interval_paused,
         [](Scene& t) { t.run.end_batch(R::INTERRUPTED); },
         {{S::INTERVAL_PAUSED, S::ENDING}, {S::ENDING, S::IDLE}},
         R::INTERRUPTED},
        // USAGE_LIMIT_WAIT
        {"the limit lifts",
         &Scene::usage_limit_wait,
         tick_out,
         {{S::USAGE_LIMIT_WAIT, S::RUNNING}},
         std::nullopt},
        {"a single test during the limit wait",
         &Scene::usage_limit_wait,
         [](Scene& t) { t.run.start_single(1); },
         {{S::USAGE_LIMIT_WAIT, S::ENDING}, {S::ENDING, S::IDLE}},
         R::SINGLE_TEST},
        {"a stop during the limit wait",
         &Scene::usage_limit_wait,
         [](Scene& t) { t.run.cancel(); },
         {{S::USAGE_LIMIT_WAIT, S::ENDING}, {S::ENDING, S::IDLE}},
         R::STOPPED},
        {"the browser ended by itself during the limit wait",
         &Scene::usage_limit_wait,
         [tick_out](Scene& t) {
             // The limit wait has run out by the time of the ticks, yet the batch must stay in
             // REOPENING and not go to RUNNING without a browser.
             t.run.on_error(QStringLiteral("BROWSER_CRASH: gone"));
             t.run.on_browser_closed();
             tick_out(t);
         },
         {{S::USAGE_LIMIT_WAIT, S::REOPENING}},
         std::nullopt},
        // REOPENING
        {"the reopened browser's login is confirmed",
         &Scene::reopening,
         login_again,
         {{S::REOPENING, S::RUNNING}},
         std::nullopt},
        {"the browser does not open again",
         &Scene::reopening,
         [](Scene& t) {
             // A failed OPEN ends the batch with PAUSED, the reason a session failure gives too.
             t.run.on_command_finished(QStringLiteral("OPEN"), QStringLiteral("BROWSER_LAUNCH_FAILED"));
         },
         {{S::REOPENING, S::ENDING}, {S::ENDING, S::IDLE}},
         R::PAUSED},
        {"a stop while reopening",
         &Scene::reopening,
         [](Scene& t) { t.run.cancel(); },
         {{S::REOPENING, S::ENDING}, {S::ENDING, S::IDLE}},
         R::STOPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene t;
        (t.*c.reach)();
        // Drops what was recorded on the way into the state, so that only the event's own moves
        // are compared.
        t.moves.clear();
        t.endings.clear();
        c.event(t);
        EXPECT_EQ(t.moves, c.expected);
        // Ties the run to the table: a move listed in a case but refused by is_allowed fails here
        // even when the run makes it.
        for (const Move& move : t.moves) EXPECT_TRUE(is_allowed(move.first, move.second));
        if (c.ended_for) {
            // Must be an ASSERT, since the next line reads the first element. A failure here
            // leaves the whole test, so later cases don't run.
            ASSERT_EQ(t.endings.size(), 1U) << "one end, once";
            EXPECT_EQ(t.endings[0].reason, *c.ended_for);
            // Whatever state the batch ended from, no queued photograph and no active wait may
            // remain.
            EXPECT_TRUE(t.run.queue().empty());
            EXPECT_FALSE(t.run.interval_wait_active());
            EXPECT_FALSE(t.run.usage_limit_wait_active());
        } else {
            EXPECT_TRUE(t.endings.empty());
        }
    }
}

}  // namespace
}  // namespace morvane
