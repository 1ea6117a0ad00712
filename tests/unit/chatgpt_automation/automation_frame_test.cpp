/*
 * Checks the parts of ChatGptAutomation that work without a browser page: settings, workflow
 * steps, log and event lines, waits, failures and two pure helpers. Most tests build an automation
 * with no page and reach its internals through ChatGptAutomationTestAccess, which acts on that
 * same object and so must not outlive it. Results are read from three places: returned or thrown
 * values, events collected by a callback, and log text held by a LogCapture, which is created
 * before the code that logs. The wait tests count calls of their own lambdas instead of measuring
 * time, so the expected numbers follow from the length of a slice.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chatgpt_automation/chatgpt_automation.h"
#include "unit/chatgpt_automation/automation_test_access.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::AutomationFailure;
using morvane::ChatGptAutomation;
using morvane::ChatGptAutomationOptions;
using morvane::ChatGptAutomationTestAccess;
using morvane::GenerationWorkflowStep;
using morvane::StopRequested;
using morvane::testing::LogCapture;

struct Event {
    std::string type;
    std::string message;
};

// Returns the object straight from the constructor call, so it is built in place in the caller and
// is never moved.
ChatGptAutomation make_automation(ChatGptAutomationOptions options = {}) {
    // No page: waits fall back to plain sleeps, which is all these services need.
    return ChatGptAutomation(nullptr, "https://chat.example/", "/nonexistent/errors", std::move(options));
}

// Gives each limited setting a value below its minimum and expects the minimum back, so an
// unusable value is corrected rather than refused. The minimum differs by setting: a poll of 0
// becomes 25, a retry count of -1 becomes 0.
TEST(AutomationSettings, ClampsAndFallbacks) {
    ChatGptAutomationOptions options;
    options.prompt_confirmation_poll_ms = 0;
    options.download_stable_checks = 1;
    options.download_timeout_ms = 10;
    options.download_event_grace_ms = 0;
    options.download_poll_interval_ms = 1;
    options.attachment_confirmation_timeout_ms = -5;
    options.attachment_confirmation_poll_ms = 3;
    options.generation_action_pending_max_polls = 0;
    options.generation_action_pending_timeout_ms = 5;
    options.retry_count = -1;
    // No generation-specific values are set in this block, so these two general ones also have to
    // feed the generation settings checked below.
    options.image_stable_required_count = 5;
    options.image_stable_check_interval_ms = 50;
    const auto s = morvane::resolve_settings(options);

    EXPECT_EQ(s.prompt_confirmation_poll_ms, 25);
    EXPECT_EQ(s.download_stable_checks, 2);
    EXPECT_EQ(s.download_timeout_ms, 1000);
    EXPECT_EQ(s.download_event_grace_ms, 250);
    EXPECT_EQ(s.download_poll_interval_ms, 10);
    EXPECT_EQ(s.attachment_confirmation_timeout_ms, 0);
    EXPECT_EQ(s.attachment_confirmation_poll_ms, 25);
    EXPECT_EQ(s.generation_action_pending_max_polls, 1);
    EXPECT_EQ(s.generation_action_pending_timeout_ms, 1000);
    EXPECT_EQ(s.retry_count, 0);
    // The generation fallbacks take the given values, then clamp themselves.
    EXPECT_EQ(s.generation_image_stable_checks, 5);
    // Both intervals come from the given 50 and both end at 100, since the fallback has a lower
    // limit of its own.
    EXPECT_EQ(s.image_stable_check_interval_ms, 100);
    EXPECT_EQ(s.generation_image_poll_interval_ms, 100);
    // Not set above, so this shows that a default passes through untouched.
    EXPECT_EQ(s.navigation_timeout_ms, 60000);

    // With nothing given, the fallback yields 2 checks and a poll of 1000 ms.
    const auto defaults = morvane::resolve_settings({});
    EXPECT_EQ(defaults.generation_image_stable_checks, 2);
    EXPECT_EQ(defaults.generation_image_poll_interval_ms, 1000);

    ChatGptAutomationOptions explicit_checks;
    // An explicit value takes precedence over the fallback but not over the minimum: 1 is still
    // raised to 2.
    explicit_checks.generation_image_stable_checks = 1;
    explicit_checks.configured_download_directory = "relative/downloads";
    const auto resolved = morvane::resolve_settings(explicit_checks);
    EXPECT_EQ(resolved.generation_image_stable_checks, 2);
    // Must stop the test when the directory is absent, because the next line dereferences the
    // optional.
    ASSERT_TRUE(resolved.configured_download_directory);
    EXPECT_TRUE(resolved.configured_download_directory->is_absolute());
}

// Steps have ordered numbers, seen in the lines as 0, 10, 40 and 50. set_step only moves up and
// rollback_step only down; a request the other way is ignored without an error.
TEST(WorkflowStep, MovesOnlyInTheAskedDirectionAndLogsEachMove) {
    LogCapture log;
    auto automation = make_automation();
    ChatGptAutomationTestAccess access(automation);
    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::INITIAL);

    access.set_step(GenerationWorkflowStep::IMAGE_UPLOADED, "image_upload_confirmed");
    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::IMAGE_UPLOADED);
    // Without a callback the move is logged under GENERATION_STATE. With one, it goes out as a
    // GENERATION_DIAGNOSTIC event, as the next move shows.
    EXPECT_TRUE(
        log.contains("stage=GENERATION_STATE [STATE_ADVANCE] from=0 to=10 reason=image_upload_confirmed"));

    std::vector<Event> events;
    const morvane::EventCallback callback = [&](const std::string& type, const std::string& message) {
        events.push_back({type, message});
    };
    access.set_step(GenerationWorkflowStep::SHARE_ACTION_FOUND, "share_action_found", callback);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "GENERATION_DIAGNOSTIC");
    EXPECT_EQ(events[0].message, "[STATE_ADVANCE] from=10 to=50 reason=share_action_found");

    // No-ops: advancing to the current or a lower step, rolling back to the current or a higher one.
    access.set_step(GenerationWorkflowStep::SHARE_ACTION_FOUND, "again", callback);
    access.set_step(GenerationWorkflowStep::PROMPT_SENT, "lower", callback);
    access.rollback_step(GenerationWorkflowStep::SHARE_ACTION_FOUND, "same", callback);
    access.rollback_step(GenerationWorkflowStep::DOWNLOAD_COMPLETED, "higher", callback);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::SHARE_ACTION_FOUND);

    // 40 is below 50, so this is a real rollback and gives the second event.
    access.rollback_step(GenerationWorkflowStep::GENERATED_IMAGE_FOUND, "preserved_action_missing", callback);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].message, "[STATE_ROLLBACK] from=50 to=40 reason=preserved_action_missing");

    // Unlike a rollback, this takes no target: it goes from step 40 straight back to INITIAL,
    // ready for another run.
    automation.reset_generation_workflow_state();
    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::INITIAL);
}

// A callback belongs to the caller and may fail, for instance when its window is closed. The
// exception must not leave set_step, or a broken listener would stop the workflow with the step
// and the log out of line.
TEST(WorkflowStep, ThrowingCallbackStopsNeitherTheMoveNorTheLine) {
    LogCapture log;
    auto automation = make_automation();
    ChatGptAutomationTestAccess access(automation);
    const morvane::EventCallback failing = [](const std::string&, const std::string&) {
        throw std::runtime_error("window gone");
    };

    access.set_step(GenerationWorkflowStep::PROMPT_SENT, "prompt_sent", failing);

    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::PROMPT_SENT);
    // The stage is GENERATION_DIAGNOSTIC because a callback was given, even though it threw.
    EXPECT_TRUE(log.contains("stage=GENERATION_DIAGNOSTIC [STATE_ADVANCE] from=0 to=20 reason=prompt_sent"));
}

TEST(GenerationLines, ErrorLineNamesStageTypeAndOneLineMessage) {
    LogCapture log;
    std::vector<Event> events;
    ::testing::internal::CaptureStdout();
    // Needs no automation object, as emit_error is static. The message has both kinds of line
    // break, since the output must stay on one line.
    ChatGptAutomationTestAccess::emit_error("MONITOR", std::invalid_argument("first\nsecond\r\nthird"),
                                            [&](const std::string& type, const std::string& message) {
                                                events.push_back({type, message});
                                            });
    // Ends the capture before the first check, so that the messages of failing checks reach the
    // real console.
    const std::string console = ::testing::internal::GetCapturedStdout();

    // Each line break character becomes one space: "\n" gives one, "\r\n" gives two, hence the
    // double space before "third".
    const std::string expected =
        "[GENERATION_ERROR] stage=MONITOR exception_type=std::invalid_argument message=first second  third";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "GENERATION_DIAGNOSTIC");
    EXPECT_EQ(events[0].message, expected);
    EXPECT_EQ(console, expected + "\n");
    const std::string text = log.text();
    // The same text goes to the event, the console and the log. The dashes stand where no job or
    // file is set.
    EXPECT_NE(text.find("ERROR job=- file=- stage=GENERATION_DIAGNOSTIC " + expected), std::string::npos);
    // Searches only up to "first", because the line break that follows it in the message may be
    // kept in the trace.
    EXPECT_NE(text.find("std::invalid_argument: first"), std::string::npos) << "the failure's trace follows";
}

// The condition is tested once per started slice of 250 ms, so the count is the time-out divided
// by 250, rounded up: 1 and 250 give 1, 260 gives 2, 1000 gives 4. A time-out of 0 gives none and
// fails without asking the condition at all.
TEST(Waits, WaitForEvaluatesOncePerCountedInterval) {
    auto automation = make_automation();
    ChatGptAutomationTestAccess access(automation);
    const std::vector<std::pair<int, int>> timeout_and_evaluations = {
        {0, 0}, {1, 1}, {250, 1}, {260, 2}, {1000, 4}};
    for (const auto& [timeout_ms, expected] : timeout_and_evaluations) {
        int evaluations = 0;
        try {
            // The counter is never below zero, so the condition stays false and only the time-out
            // can end the wait.
            access.wait_for([&] { return ++evaluations < 0; }, timeout_ms, "never");
            ADD_FAILURE() << "no time-out for " << timeout_ms;
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "TIMEOUT");
            EXPECT_STREQ(failure.what(), "never");
            // A plain time-out carries no artifact folder, in contrast to a selector failure.
            EXPECT_FALSE(failure.artifact_dir());
        }
        EXPECT_EQ(evaluations, expected) << "time-out " << timeout_ms;
    }

    int evaluations = 0;
    // A condition that holds on the first test ends the wait after that one evaluation.
    access.wait_for([&] { return ++evaluations == 1; }, 1000, "holds at once");
    EXPECT_EQ(evaluations, 1);
}

TEST(Waits, StopDuringWaitForIsAStopNeverATimeout) {
    // The stop arrives while the last pause runs: the loop has no evaluation left.
    int polls = 0;
    bool stop = false;
    ChatGptAutomationOptions options;
    // Captures stop by reference, so setting the flag later is seen by the automation. The flag is
    // declared before the automation and thus outlives it.
    options.should_stop = [&] { return stop; };
    auto automation = make_automation(options);
    ChatGptAutomationTestAccess access(automation);

    EXPECT_THROW(access.wait_for(
                     [&] {
                         // Assigns the result of the comparison: false at the first poll, true at
                         // the second. 500 ms allow two polls, so the flag goes up when only the
                         // last pause is left, and the wait must look at it once more before it
                         // reports a time-out.
                         stop = ++polls == 2;
                         return false;
                     },
                     500, "not yet"),
                 StopRequested);
    EXPECT_EQ(polls, 2);

    stop = false;
    polls = 0;
    EXPECT_THROW(access.wait_for(
                     [&] {
                         // Here the flag goes up at the first of twenty possible polls. The pause
                         // after it must end in StopRequested, so the count stays at 1.
                         stop = ++polls == 1;
                         return false;
                     },
                     5000, "not yet"),
                 StopRequested);
    EXPECT_EQ(polls, 1) << "the stop is seen before the next evaluation";
}

// The stop is tested before each slice of at most 250 ms and once more at the end, so the count is
// the number of slices plus one: 250 ms give 2, 260 ms give 3. Zero and negative times have no
// slice but still get the final test.
TEST(Waits, InterruptibleWaitTestsBeforeEverySliceAndAtTheEnd) {
    int stop_tests = 0;
    bool stop = false;
    ChatGptAutomationOptions options;
    options.should_stop = [&] {
        ++stop_tests;
        return stop;
    };
    auto automation = make_automation(options);
    ChatGptAutomationTestAccess access(automation);

    const std::vector<std::pair<int, int>> wait_and_tests = {{0, 1}, {-10, 1}, {250, 2}, {260, 3}};
    for (const auto& [ms, expected] : wait_and_tests) {
        stop_tests = 0;
        access.wait_interruptibly(ms);
        EXPECT_EQ(stop_tests, expected) << ms << " ms";
    }
    stop_tests = 0;
    // The asked slice of 1 ms is raised to 25, so 100 ms make four slices and five tests; unraised
    // it would be 101.
    access.wait_interruptibly(100, 1);  // slices are at least 25 ms
    EXPECT_EQ(stop_tests, 5);

    stop = true;
    // Even a wait of no length has to notice a stop, so callers can use it as a plain checkpoint.
    EXPECT_THROW(access.wait_interruptibly(0), StopRequested);
}

// StopRequested must not derive from std::exception. Code on the way up that catches ordinary
// errors to retry or log them would otherwise swallow the stop and carry on.
TEST(Failures, InterruptionsPassOrdinaryHandlers) {
    bool swallowed = false;
    const auto run = [&] {
        try {
            throw StopRequested();
        } catch (const std::exception&) {
            swallowed = true;
        }
    };
    try {
        run();
        ADD_FAILURE() << "stop request was swallowed";
    } catch (const StopRequested& stop) {
        // The text comes from message(), as there is no std::exception what() to rely on.
        EXPECT_EQ(stop.message(), "Single-image test cancelled");
    }
    EXPECT_FALSE(swallowed);

    // This one keeps its code and its text apart, so callers can branch on the code without
    // reading the message.
    const morvane::ImageActionTriggerError trigger_error("IMAGE_ACTION_TRIGGER_STALE", "gone");
    EXPECT_EQ(trigger_error.code(), "IMAGE_ACTION_TRIGGER_STALE");
    EXPECT_STREQ(trigger_error.what(), "gone");
}

// report hands back the status it was given, so a caller can log and return in one statement. The
// searched line ends at "current_url=", leaving open what is written for the address when there is
// no page.
TEST(LoginReport, LogsStatusAndReturnsIt) {
    LogCapture log;
    auto automation = make_automation();
    ChatGptAutomationTestAccess access(automation);

    EXPECT_EQ(access.report(morvane::LoginStatus::CAPTCHA_REQUIRED), morvane::LoginStatus::CAPTCHA_REQUIRED);
    EXPECT_TRUE(log.contains("stage=LOGIN_CHECK Login check result=CAPTCHA_REQUIRED current_url="));
}

TEST(SelectorFailure, WritesAFolderAndThrowsSelectorsFailed) {
    // Deletes the folder and the report in it when the test ends.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The "errors" folder does not exist yet, so the failure path has to create it along with the
    // folder for this report. make_automation can't be used here, since its error root is fixed.
    const std::filesystem::path root = std::filesystem::path(temp.path().toStdString()) / "errors";
    ChatGptAutomation automation(nullptr, "https://chat.example/", root);
    ChatGptAutomationTestAccess access(automation);

    try {
        access.selector_failure("FILE_INPUT_SELECTORS", morvane::selectors::FILE_INPUT_SELECTORS,
                                "File input selector candidates failed");
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "SELECTORS_FAILED");
        // A selector that no longer matches won't be cured by trying again, so the category asks
        // for a stop.
        EXPECT_EQ(failure.error().category, morvane::ErrorCategory::STOP_REQUIRED);
        ASSERT_TRUE(failure.artifact_dir());
        // The report must be complete on disk by the time the exception is caught; parsing a
        // missing or cut-off file would throw and fail the test.
        std::ifstream in(*failure.artifact_dir() / "error.json");
        const auto report = nlohmann::ordered_json::parse(in);
        EXPECT_EQ(report["current_stage"], "FILE_INPUT_SELECTORS");
        EXPECT_EQ(report["selector_name"], "FILE_INPUT_SELECTORS");
        // Equals the number of entries in FILE_INPUT_SELECTORS, so adding or removing a candidate
        // there means changing it here.
        EXPECT_EQ(report["selector_candidates"].size(), 2u);
        EXPECT_EQ(report["error_code"], "SELECTORS_FAILED");
        EXPECT_EQ(report["error_category"], "STOP_REQUIRED");
        EXPECT_EQ(report["error_message"], "File input selector candidates failed");
    }
}

// Web addresses lose query and fragment but keep the port, so one image served with changing
// parameters compares equal. A data address is cut at its comma, which drops the bytes, and stays
// whole if it has none. A blob address shrinks to its scheme, so two of them compare equal
// whatever their ids. Relative and empty addresses come back unchanged.
TEST(ImageAddresses, NormalisedForComparison) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cdn.example/img/a.png?sig=1&t=2#frag", "https://cdn.example/img/a.png"},
        {"http://host:8080/x#top", "http://host:8080/x"},
        {"https://cdn.example/plain.png", "https://cdn.example/plain.png"},
        {"blob:https://chat.example/3f2a-11", "blob:"},
        {"data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64"},
        {"data:nocomma", "data:nocomma"},
        {"/relative/a.png?x=1", "/relative/a.png?x=1"},
        {"", ""},
    };
    for (const auto& [src, expected] : cases)
        EXPECT_EQ(ChatGptAutomationTestAccess::normalize_image_src(src), expected) << src;
}

// Both rules are needed. Address and input box together are two names, but they would hold in an
// old chat as well, so they don't confirm; an empty message list is a sign of reset, but alone it
// is one name too few. A sign joined by a second name confirms.
TEST(NewChatConditions, ConfirmationNeedsTwoNamesAndASignOfReset) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"base_url", "message_input"}, false},
        {{"user_messages_empty"}, false},
        {{"base_url", "user_messages_empty"}, true},
        {{"message_input", "last_assistant_removed"}, true},
        {{"message_input", "empty_state"}, true},
        {{"user_messages_empty", "assistant_messages_empty"}, true},
    };
    for (const auto& [conditions, confirmed] : cases) {
        // Lists the names for the failure message, as the rows have no title of their own.
        std::string joined;
        for (const auto& name : conditions) joined += name + " ";
        EXPECT_EQ(ChatGptAutomationTestAccess::confirms_new_chat(conditions), confirmed) << joined;
    }
}

}  // namespace
