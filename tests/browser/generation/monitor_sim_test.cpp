// The generation monitor against the simulator's scenarios in a real Chromium.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/generation/generation_fixture.h"
#include "browser/generation/monitor_support.h"
#include "browser/sim/sim_process.h"
#include "cdp/dialog.h"
#include "chatgpt_automation/chatgpt_automation.h"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;
using morvane::test::SimProcess;

/// What the monitor told its callback, in order.
struct Recorder {
    std::vector<std::pair<std::string, std::string>> events;
    // Runs inside the monitor's callback, so it can change the page, start a thread or throw at an
    // exact point of the run.
    std::function<void(const std::string&, const std::string&)> hook;

    // The returned function points at this recorder, which must stay in place while the monitor
    // runs. The event is stored before the hook is called, so an event whose hook throws is still
    // recorded.
    EventCallback callback() {
        return [this](const std::string& type, const std::string& message) {
            events.emplace_back(type, message);
            if (hook) hook(type, message);
        };
    }
    // An empty message matches any event of the type; otherwise the text may stand anywhere in the
    // message.
    bool saw(const std::string& type, const std::string& message = {}) const {
        for (const auto& [t, m] : events)
            if (t == type && (message.empty() || m.find(message) != std::string::npos)) return true;
        return false;
    }
    /// Index of the first diagnostic line containing `text`, or -1.
    int line(const std::string& text, int from = 0) const {
        // `from` must not be negative: a -1 from an earlier search would index before the start of
        // the vector. Tests therefore assert that the first line was found before they search on
        // from it.
        for (int i = from; i < static_cast<int>(events.size()); ++i)
            if (events[i].first == "GENERATION_DIAGNOSTIC" &&
                events[i].second.find(text) != std::string::npos)
                return i;
        return -1;
    }
};

// Runs the monitor against one simulator process shared by the suite. A test picks its scenario
// through the page address, sends a photo and then checks the monitor's result or failure together
// with the recorded events.
class MonitorSimTest : public morvane::testing::SharedBrowserTest {
  protected:
    static void SetUpTestSuite() {
        SharedBrowserTest::SetUpTestSuite();
        SimProcess::Options options;
        options.generation_ms = 1200;
        options.upload_ms = 150;
        sim = std::make_unique<SimProcess>(options);
    }
    static void TearDownTestSuite() {
        sim.reset();
        SharedBrowserTest::TearDownTestSuite();
    }

    /// Short intervals from the settings; the code paths are the production ones.
    static ChatGptAutomationOptions fast(int image_timeout_ms = 30000) {
        // The defaults suit the simulator's 1200 ms generation. Two sightings confirm an image or
        // a control, and the zero grace period lets a confirmed control complete at once. Tests
        // that depend on timing replace single values.
        ChatGptAutomationOptions options;
        options.navigation_timeout_ms = 20000;
        options.image_timeout_ms = image_timeout_ms;
        options.generation_image_poll_interval_ms = 250;
        options.generation_image_stable_checks = 2;
        options.generation_action_button_stable_checks = 2;
        options.generation_completion_grace_ms = 0;
        options.dom_stable_ms = 1000;
        // Longer than the simulator's rest between a text and a late image placeholder.
        options.text_reply_settle_ms = 1500;
        // Reads the static flag and captures nothing, so the options can be copied and kept
        // freely.
        options.should_stop = [] { return stop.load(); };
        return options;
    }

    void SetUp() override {
        SharedBrowserTest::SetUp();
        // The flag is static and the stop test leaves it true, which would cancel the monitor in
        // whichever test ran next.
        stop = false;
    }

    // Tests call this as this->automation() because their local variable has the same name and
    // hides the method, even within its own initializer.
    std::unique_ptr<ChatGptAutomation> automation(const ChatGptAutomationOptions& options = fast()) {
        return std::make_unique<ChatGptAutomation>(page, sim->url("/"), errors_root, options);
    }

    // The load event alone is not enough: the prompt field must exist before a test can send
    // anything.
    void open(const std::string& scenario) {
        page->goto_url(sim->url("?scenario=" + scenario), "load");
        wait_until("document.querySelector(\"textarea[data-testid='prompt-textarea']\")");
    }

    MessageSnapshot send_photo(ChatGptAutomation& automation) {
        // The qualification is needed: a plain send_photo would find this method and call itself
        // without end. The same holds for wait_until's helper only in so far as the names differ,
        // so that one is qualified for clarity.
        return morvane::testing::send_photo(automation);
    }

    void wait_until(const std::string& expression) { morvane::testing::wait_for_page(*page, expression); }

    /// The failure a monitor call ends with.
    static std::optional<AutomationFailure> failure_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const AutomationFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    static inline std::unique_ptr<SimProcess> sim;
    // Atomic because the stop test sets it from a second thread while the monitor reads it.
    static inline std::atomic<bool> stop{false};
};

TEST_F(MonitorSimTest, FinishedReplyCompletesThroughItsStableShareControl) {
    // Registered once, ahead of the loop, for all scenarios. An open dialog would hold up the
    // page's scripts until something answered it.
    page->on_dialog([](const std::shared_ptr<cdp::Dialog>& dialog) { dialog->accept(); });
    // `late_image` rests as a finished-looking text for a while before its placeholder comes.
    for (const std::string scenario : {"normal", "english", "hover_actions", "alerts", "late_image"}) {
        SCOPED_TRACE(scenario);
        open(scenario);
        auto automation = this->automation();
        Recorder recorder;
        const MessageSnapshot before = send_photo(*automation);
        const GenerationMonitorResult result =
            automation->monitor_generation(before, Clock::now(), recorder.callback());

        const auto& [snapshot, detection] = result;
        EXPECT_EQ(result.completion_reason, "ACTION_BUTTON_STABLE");
        EXPECT_EQ(detection.scope_name, "latest_assistant");
        EXPECT_EQ(detection.stable_action_type, "share");
        EXPECT_TRUE(detection.download_button_found);
        // At least 2 because fast() asks for two stable checks; more sightings are fine.
        EXPECT_GE(detection.stable_action_seen_count, 2);
        EXPECT_GE(snapshot.assistant_message_count, before.assistant_message_count + 1);
        EXPECT_EQ(automation->generation_workflow_step(), GenerationWorkflowStep::SHARE_ACTION_CONFIRMED);
        // The image that won is the one the simulator generated, at its full size.
        const auto images = sim->state().at("images");
        ASSERT_FALSE(images.empty());
        // The simulator lists its images in order and the last one is the finished result. The
        // list was checked above because back() on an empty one is not allowed.
        EXPECT_EQ(detection.natural_width, images.back().at("width").get<int>());
        EXPECT_EQ(detection.natural_height, images.back().at("height").get<int>());
        // A substring match, as the page may show a longer address than the one the simulator
        // reports.
        EXPECT_NE(detection.src.find(images.back().at("url").get<std::string>()), std::string::npos);
        // The held control is the image's own, never a decoy.
        ASSERT_TRUE(detection.stable_action_locator);
        const std::string label = detection.stable_action_locator->get_attribute("aria-label").value_or("");
        EXPECT_TRUE(label == "이 이미지 공유" || label == "Share this image") << label;
        EXPECT_TRUE(recorder.saw("IMAGE_PLACEHOLDER_DETECTED", "PLACEHOLDER"));
        EXPECT_TRUE(recorder.saw("IMAGE_ACTION_STABILITY_CONFIRMED", "share:"));
        // Searches from the end and skips diagnostic lines, since those may follow the completion
        // event.
        const auto last_event =
            std::find_if(recorder.events.rbegin(), recorder.events.rend(),
                         [](const auto& event) { return event.first != "GENERATION_DIAGNOSTIC"; });
        ASSERT_NE(last_event, recorder.events.rend());
        EXPECT_EQ(*last_event, std::make_pair(std::string("IMAGE_COMPLETED"), std::string("COMPLETED")));
        EXPECT_EQ(automation->last_generation_result()->completion_reason, "ACTION_BUTTON_STABLE");
        // A successful run must not leave a diagnostic folder behind.
        EXPECT_TRUE(diagnostic_folders().empty());
    }
}

// Proves that page changes wake the monitor. Looks at 0, 30 and 60 seconds would be all that
// polling gives within the 60-second limit, and two stable sightings are needed to complete.
TEST_F(MonitorSimTest, FinishedImageIsSeenAsThePageSettlesNotAtThePollInterval) {
    open("normal");
    auto options = fast(60000);
    // Without the page's cue the image could not complete before the deadline's third cycle.
    options.generation_image_poll_interval_ms = 30000;
    options.image_stable_check_interval_ms = 250;
    auto automation = this->automation(options);
    Recorder recorder;
    const MessageSnapshot before = send_photo(*automation);
    const GenerationMonitorResult result =
        automation->monitor_generation(before, Clock::now(), recorder.callback());
    EXPECT_EQ(result.completion_reason, "ACTION_BUTTON_STABLE");
    EXPECT_GE(result.detection.stable_action_seen_count, 2);
    int waits = 0, woken = 0;
    for (const auto& [type, message] : recorder.events) {
        if (type != "GENERATION_DIAGNOSTIC") continue;
        // Each comparison adds 0 or 1, so the two counters hold the number of waits begun and the
        // number ended by a wake.
        waits += message.find(" wait_start ") != std::string::npos;
        woken += message.find("[GENERATION_WAKE]") != std::string::npos;
    }
    // Every wait ended on the page's cue; none ran out its 30-s interval.
    EXPECT_GT(waits, 0);
    // Equal counts mean that no wait ended without a wake; the check above keeps 0 == 0 from
    // passing.
    EXPECT_EQ(woken, waits);
    EXPECT_GE(recorder.line("reason=confirming_look"), 0);
}

TEST_F(MonitorSimTest, PromptInAChatThatAlreadyHasAReply) {
    open("existing_chat");
    auto automation = this->automation();
    // Read before sending, while the old reply's picture is the first one found.
    const std::string old_src = page->evaluate(
        "() => document.querySelector(\"[data-message-author-role='assistant'] img\").currentSrc");
    const MessageSnapshot before = send_photo(*automation);
    // Without an earlier reply in the chat the checks below would prove nothing.
    ASSERT_GT(before.assistant_message_count, 0);
    const GenerationMonitorResult result = automation->monitor_generation(before, Clock::now());
    EXPECT_EQ(result.detection.scope_name, "latest_assistant");
    // Indexes start at zero, so the count before sending is the index of the new reply: with one
    // old reply the new one has index 1.
    EXPECT_EQ(result.detection.assistant_index, before.assistant_message_count);
    EXPECT_NE(result.detection.src, old_src);
}

// Each case ends at the time limit for a different reason: no image at all, an image that keeps
// changing, or a steady image whose control never becomes ready.
TEST_F(MonitorSimTest, TimeOutsSayWhyAndKeepTheirFolder) {
    struct Case {
        std::string scenario;
        bool send;
        std::string reason;
        int poll_ms;
    };
    const std::vector<Case> cases = {
        {"normal", false, "GENERATION_TIMEOUT_NO_IMAGE", 250},
        // Two cycles always straddle one of the simulator's 300-ms source flips.
        {"unstable_image", true, "GENERATION_TIMEOUT_IMAGE_UNSTABLE", 700},
        // Woken by every flip, looks a quarter second apart still never see one picture twice.
        {"unstable_image", true, "GENERATION_TIMEOUT_IMAGE_UNSTABLE", 20000},
        {"endless_generation", true, "GENERATION_TIMEOUT_ACTION_NOT_READY", 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario + " poll_ms=" + std::to_string(c.poll_ms));
        // Clears folders from the previous case, so what is found afterwards belongs to this one.
        std::filesystem::remove_all(errors_root);
        open(c.scenario);
        // In the second unstable case the 20000 ms poll is longer than this 8000 ms limit, so
        // repeated looks can come from page changes but not from the poll interval.
        auto options = fast(c.scenario == "unstable_image" ? 8000 : 3000);
        options.generation_image_poll_interval_ms = c.poll_ms;
        options.image_stable_check_interval_ms = 250;
        auto automation = this->automation(options);
        // Without a sent prompt the simulator produces no reply, which gives the case with no
        // image.
        const MessageSnapshot before = c.send ? send_photo(*automation) : automation->capture_snapshot();
        // The monitor starts once the last partial frame is shown; earlier frame changes could
        // otherwise make the image count as unstable. The empty object in the expression keeps it
        // from throwing while the image does not exist yet.
        if (c.scenario == "endless_generation")  // the last partial frame stays for good
            wait_until(
                "(document.querySelector('img.result-picture') || {}).complete && "
                "document.querySelector('img.result-picture').src.includes('-p3')");
        const auto failure = failure_of([&] { automation->monitor_generation(before, Clock::now()); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "TIMEOUT");
        // Three names describe one time-out: the failure's code is the general TIMEOUT, its
        // message gives the precise reason, and the report uses its own error code alongside that
        // reason.
        EXPECT_EQ(failure->error().message, c.reason);
        ASSERT_TRUE(failure->artifact_dir());
        const auto report = read_report(*failure->artifact_dir());
        EXPECT_EQ(report["error_code"], "IMAGE_DETECTION_TIMEOUT");
        EXPECT_EQ(report["completion_reason"], c.reason);
        EXPECT_EQ(report["error_category"], "RECOVERABLE");
        EXPECT_EQ(automation->generation_diagnostics().value("completion_reason", ""), c.reason);
    }
}

// Replies that end without a usable image must each keep their own code, category and folder rule,
// and not fall into a general time-out.
TEST_F(MonitorSimTest, RepliesWithoutAResultEndWithTheirOwnCode) {
    using enum ErrorCategory;
    struct Case {
        std::string scenario;
        std::string code;
        ErrorCategory category;
        // Whether a diagnostic folder is kept. It does not follow from the category:
        // error_after_send requires a stop yet keeps its folder, while the other stop cases do
        // not.
        bool folder;
        std::string line;  ///< a diagnostic line the path must have written
    };
    const std::vector<Case> cases = {
        {"usage_limit", "USAGE_LIMIT_REACHED", STOP_REQUIRED, false, ""},
        {"policy_refusal", "POLICY_REFUSAL", STOP_REQUIRED, false, ""},
        {"generation_failed", "IMAGE_GENERATION_FAILED", STOP_REQUIRED, false, ""},
        // The user's own photo, shown at full size, is seen and passed over.
        {"full_size_user_photo", "IMAGE_GENERATION_FAILED", STOP_REQUIRED, false,
         "reason=user_message_image"},
        {"error_after_send", "CHATGPT_ACTIVE_ERROR_ALERT", STOP_REQUIRED, true, ""},
        // A finished image without any control: pending polls, one recovery scan, then the failure.
        {"no_image_action", "GENERATED_IMAGE_ACTION_NOT_FOUND", RECOVERABLE, true, "decision=RECOVERY_SCAN"},
        // A question back, as text only, once its text has kept still for the settle time.
        {"question_reply", "TEXT_REPLY_WITHOUT_IMAGE", RECOVERABLE, true, "result=TEXT_REPLY_WITHOUT_IMAGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::filesystem::remove_all(errors_root);
        open(c.scenario);
        auto automation = this->automation();
        Recorder recorder;
        const MessageSnapshot before = send_photo(*automation);
        const auto failure =
            failure_of([&] { automation->monitor_generation(before, Clock::now(), recorder.callback()); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(failure->error().category, c.category);
        EXPECT_EQ(failure->artifact_dir().has_value(), c.folder);
        // An empty text means the case asks for no particular line. Where codes are equal, as for
        // generation_failed and full_size_user_photo, the line shows which path was taken.
        if (!c.line.empty()) {
            EXPECT_GE(recorder.line(c.line), 0);
        }
    }
}

// The reply is judged by how long its text has kept still. With a 2000 ms settle time and a 20000
// ms poll, the end must come from a wait cut to the settle time and not from the next regular
// look.
TEST_F(MonitorSimTest, TextReplyEndsAfterItsSettleTimeWithTheTextInItsReport) {
    open("question_reply");
    auto options = fast(60000);
    options.generation_image_poll_interval_ms = 20000;
    options.image_stable_check_interval_ms = 250;
    options.text_reply_settle_ms = 2000;
    auto automation = this->automation(options);
    Recorder recorder;
    const MessageSnapshot before = send_photo(*automation);
    const auto failure =
        failure_of([&] { automation->monitor_generation(before, Clock::now(), recorder.callback()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "TEXT_REPLY_WITHOUT_IMAGE");
    ASSERT_TRUE(failure->artifact_dir());
    const auto report = read_report(*failure->artifact_dir());
    EXPECT_EQ(report["error_code"], "TEXT_REPLY_WITHOUT_IMAGE");
    EXPECT_EQ(report["error_category"], "RECOVERABLE");
    // Checks that the page's own text reached the report, so a reader can see what was asked
    // without opening the chat.
    EXPECT_NE(report["reply_text"].get<std::string>().find("얼굴만 바꾸고 배경은 그대로 둘까요?"),
              std::string::npos);
    EXPECT_EQ(report["reply_text_truncated"], false);
    // The end came with the settle time, never after a 20-s poll interval ran out.
    EXPECT_GE(recorder.line("reason=settle_due"), 0);
    int waits = 0, woken = 0;
    for (const auto& [type, message] : recorder.events) {
        if (type != "GENERATION_DIAGNOSTIC") continue;
        waits += message.find(" wait_start ") != std::string::npos;
        woken += message.find("[GENERATION_WAKE]") != std::string::npos;
    }
    // As many wakes as waits: the regular interval did not run out once.
    EXPECT_EQ(woken, waits);
}

// Takes the control away while it is being confirmed, then checks from the order of the log lines
// that the monitor steps back and scans again within the same cycle.
TEST_F(MonitorSimTest, LostControlRollsBackAndTheSameCycleScansAgain) {
    open("normal");
    auto options = fast();
    // One check more than usual leaves room to remove the control between its first sighting and
    // its confirmation.
    options.generation_action_button_stable_checks = 3;
    auto automation = this->automation(options);
    Recorder recorder;
    bool removed = false;
    recorder.hook = [&](const std::string& type, const std::string& message) {
        // `removed` limits this to one time. The event can come again after the control returns,
        // and removing it again would keep the monitor from finishing.
        if (type == "IMAGE_ACTION_FOUND_WAITING_FOR_STABILITY" && !removed) {
            removed = true;
            // The bar and its parent are kept on window so that the same element can be put back,
            // with its listeners, instead of a copy.
            page->evaluate(
                "() => { const bar = document.querySelector('.image-actions');"
                " window.__bar = bar; window.__card = bar.parentElement; bar.remove(); }");
        } else if (type == "GENERATION_DIAGNOSTIC" && message.find("[STATE_ROLLBACK]") != std::string::npos) {
            // Restored as soon as the rollback is logged, so the scan that follows in that cycle
            // can find the control again.
            page->evaluate("() => window.__card.append(window.__bar)");
        }
    };
    const MessageSnapshot before = send_photo(*automation);
    const GenerationMonitorResult result =
        automation->monitor_generation(before, Clock::now(), recorder.callback());
    EXPECT_EQ(result.completion_reason, "ACTION_BUTTON_STABLE");

    const int rollback = recorder.line("[STATE_ROLLBACK] from=50 to=40 reason=preserved_action_missing");
    ASSERT_GE(rollback, 0);
    // This search starts at the first line, so it gives the first check that found the held
    // control missing.
    const int check = recorder.line("[STATE_CHECK] using_preserved_share_action=true available=false");
    ASSERT_GE(check, 0);
    // The scan right after the rollback belongs to the cycle whose check found the control gone.
    const int resume = [&] {
        int last = -1;
        // Walks through the resume lines before the check and keeps the last one, which belongs to
        // the cycle that made the check. The result is -1 if there is none.
        for (int i = recorder.line("[STATE_RESUME]"); i >= 0 && i < check;
             i = recorder.line("[STATE_RESUME]", i + 1))
            last = i;
        return last;
    }();
    ASSERT_GE(resume, 0);
    const std::string& resumed = recorder.events[resume].second;
    // Cuts out the text from "cycle=" up to the next space: a line holding "cycle=4 step" gives
    // "cycle=4".
    const std::string cycle = resumed.substr(
        resumed.find("cycle="), resumed.find(' ', resumed.find("cycle=")) - resumed.find("cycle="));
    const int scan = recorder.line("locator_scan_start", rollback);
    ASSERT_GT(scan, rollback);
    // The trailing space ends the number, so "cycle=4" does not match a line of cycle 41.
    EXPECT_NE(recorder.events[scan].second.find("poll " + cycle + " "), std::string::npos)
        << recorder.events[scan].second;
    // Either no wait follows the rollback, which gives -1, or the first one comes after the scan.
    const int wait = recorder.line("wait_start", rollback);
    EXPECT_TRUE(wait < 0 || wait > scan) << "no poll wait between the rollback and the scan";
}

TEST_F(MonitorSimTest, HeldConfirmedControlWithoutGraceCompletesInTheFirstCycle) {
    open("normal");
    auto automation = this->automation();
    const MessageSnapshot before = send_photo(*automation);
    // Run for its effect on the object: it leaves the confirmed control that the second call
    // starts from.
    automation->monitor_generation(before, Clock::now());
    // A second call on the same object resumes from the confirmed control.
    Recorder recorder;
    const ImageDetection detection =
        automation->detect_generated_image(before, Clock::now(), recorder.callback());
    EXPECT_TRUE(detection.download_button_found);
    EXPECT_GE(recorder.line("[GENERATION_HEARTBEAT] poll cycle=0 result=COMPLETED"), 0);
    // -1, the value for no match: the call finished without a single poll wait.
    EXPECT_LT(recorder.line("wait_start"), 0);
}

// Diagnostic lines are a side channel whose failures are swallowed. A failure on a real event must
// reach the caller unchanged and must not leave a stored result.
TEST_F(MonitorSimTest, CallbackFailuresEndTheMonitorOnlyOutsideDiagnosticLines) {
    open("normal");
    {
        auto automation = this->automation();
        const MessageSnapshot before = send_photo(*automation);
        // Every diagnostic line throws: ignored.
        const auto result = automation->monitor_generation(before, Clock::now(),
                                                           [](const std::string& type, const std::string&) {
                                                               if (type == "GENERATION_DIAGNOSTIC")
                                                                   throw std::runtime_error("window gone");
                                                           });
        EXPECT_EQ(result.completion_reason, "ACTION_BUTTON_STABLE");
    }
    // A fresh page for the second half; the first automation is already gone because its block has
    // ended.
    open("normal");
    auto automation = this->automation();
    const MessageSnapshot before = send_photo(*automation);
    Recorder recorder;
    recorder.hook = [](const std::string& type, const std::string&) {
        if (type == "IMAGE_COMPLETED") throw std::runtime_error("callback refused completion");
    };
    try {
        automation->monitor_generation(before, Clock::now(), recorder.callback());
        FAIL() << "the callback's failure must end the monitor";
    } catch (const std::runtime_error& failure) {
        // The exact text shows that the callback's own exception came through and not another one
        // with the same base class.
        EXPECT_STREQ(failure.what(), "callback refused completion");
    }
    EXPECT_GE(recorder.line("[GENERATION_ERROR]"), 0);
    // The image was complete when the callback threw, yet the run must not count as finished.
    EXPECT_FALSE(automation->last_generation_result());
}

// A stop requested in the middle of a 20-second wait must end that wait early. A second thread
// sets the flag because the test's own thread is busy inside the monitor.
TEST_F(MonitorSimTest, StopDuringThePollWaitEndsItAtOnce) {
    open("endless_generation");
    auto options = fast();
    options.generation_image_poll_interval_ms = 20000;
    auto automation = this->automation(options);
    Recorder recorder;
    std::optional<Clock::time_point> stopped_at;
    std::thread stopper;
    recorder.hook = [&](const std::string& type, const std::string& message) {
        // joinable() doubles as a flag for "already started". Later wait lines are ignored;
        // assigning to a running std::thread would terminate the program.
        if (type != "GENERATION_DIAGNOSTIC" || message.find("wait_start") == std::string::npos ||
            stopper.joinable())
            return;
        stopper = std::thread([&] {
            // Gives the monitor time to get from logging the wait to actually waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            // Taken before the flag is set, so the measured time covers the whole reaction.
            stopped_at = Clock::now();
            stop = true;
        });
    };
    const MessageSnapshot before = send_photo(*automation);
    bool cancelled = false;
    try {
        automation->monitor_generation(before, Clock::now(), recorder.callback());
    } catch (const StopRequested&) {
        cancelled = true;
    }
    // Taken before the join, so time spent waiting for the helper thread does not count.
    const Clock::time_point ended = Clock::now();
    // Must come before the assertions: one that fails returns at once, and destroying a joinable
    // std::thread terminates the program. The join also makes it valid to read stopped_at, which
    // the other thread wrote.
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(stopped_at);
    // An upper bound with a wide margin for a loaded machine: the 20-s wait did not run on.
    EXPECT_LT(ended - *stopped_at, std::chrono::seconds(2));
    EXPECT_GE(recorder.line("wait_finished cancelled=true"), 0);
    EXPECT_GE(recorder.line("result=CANCELLED"), 0);
}

}  // namespace
