// Validation rules, the structural-link rule, attribute escaping, the candidate budget and
// the pending counter, without a page.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/candidate_budget.h"

namespace {

using namespace morvane;

// An empty reason means the action is accepted. The rows with an otherwise perfect action,
// explicit words and a link, show that header, toolbar, navigation and sidebar placement rejects
// it regardless.
TEST(ActionValidationRules, FirstRejectionThatHolds) {
    struct Case {
        std::string name;
        std::string testid;
        ActionDomScope scope;
        bool explicit_semantic;
        bool linked;
        std::string reason;
    };
    // Each scope sets a single flag, so the reason returned can be traced to that one placement.
    ActionDomScope header;
    header.in_header = true;
    ActionDomScope toolbar;
    toolbar.in_conversation_toolbar = true;
    ActionDomScope nav;
    nav.in_nav = true;
    ActionDomScope sidebar;
    sidebar.in_sidebar = true;
    ActionDomScope composer;
    composer.in_composer = true;
    // The share button's test id is matched without regard to case. The composer is the only
    // placement with a way through, and it needs both the image words and the link: dropping
    // either one gives composer_action. Outside these places the link alone decides, as the last
    // two rows show.
    const std::vector<Case> cases = {
        {"global_share_anywhere", "Share-Chat-Button", {}, true, true, "global_chat_share_button"},
        {"header", "", header, true, true, "conversation_header_action"},
        {"toolbar", "", toolbar, true, true, "conversation_header_action"},
        {"nav", "", nav, true, true, "navigation_action"},
        {"sidebar", "", sidebar, true, true, "sidebar_action"},
        {"composer_with_image_words_and_link", "", composer, true, true, ""},
        {"composer_without_image_words", "", composer, false, true, "composer_action"},
        {"composer_without_link", "", composer, true, false, "composer_action"},
        {"unlinked", "", {}, true, false, "not_linked_to_generated_image"},
        {"linked", "", {}, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generated_image_action_rejection(c.testid, c.scope, c.explicit_semantic, c.linked),
                  c.reason);
    }
    // One text that names both the action and the image is enough, in any letter case, and empty
    // texts beside it do no harm.
    EXPECT_TRUE(_is_explicit_image_action_semantic({"", "Share IMAGE", ""}));
    EXPECT_TRUE(_is_explicit_image_action_semantic({"이미지 다운로드"}));
    EXPECT_FALSE(_is_explicit_image_action_semantic({"Share", "image"}) &&
                 !_is_explicit_image_action_semantic({"Share image"}));
    // A share verb without an image word does not count, which keeps sharing of the whole chat
    // out.
    EXPECT_FALSE(_is_explicit_image_action_semantic({"Share chat"}));
}

TEST(ActionValidationRules, StructuralLinkByScope) {
    struct Case {
        std::string scope;
        std::string container;
        bool linked;
    };
    // A direct_share candidate, in either letter case, needs a container identity to count as
    // linked. For roi, image_batch and the numbered ancestor and sibling scopes the scope itself
    // is the proof, so their empty container still passes. Page and stable scopes prove nothing by
    // themselves.
    const std::vector<Case> cases = {
        {"direct_share", "same_card", true},
        {"DIRECT_SHARE", "same_response", true},
        {"direct_share", "", false},
        {"roi", "", true},
        {"image_batch", "", true},
        {"ancestor_3", "", true},
        {"sibling_8", "", true},
        {"page", "", false},
        {"stable", "", false},
    };
    for (const Case& c : cases) {
        // The locator is built on null pointers because the rule reads only the scope and the
        // container identity. A rule that began to query the page would no longer work with this
        // candidate.
        ImageTriggerCandidate candidate{.locator = cdp::Locator(nullptr, nullptr), .scope = c.scope};
        candidate.container_identity = c.container;
        EXPECT_EQ(_candidate_has_structural_image_relation(&candidate), c.linked) << c.scope;
    }
    // A null candidate is a valid argument and counts as not linked.
    EXPECT_FALSE(_candidate_has_structural_image_relation(nullptr));
    // Quote and backslash each gain a backslash, so the value can stand inside a double-quoted
    // attribute selector without ending it early.
    EXPECT_EQ(_css_attribute_value(R"(a"b\c)"), R"(a\"b\\c)");
}

TEST(CandidateBudget, RemainingTimeCancellationAndTimeOut) {
    using Clock = GenerationCandidateBudget::Clock;
    std::vector<std::string> lines;
    // The arguments are the deadline, the full allowance in milliseconds, the cycle, the image
    // index and the log sink. The last two numbers reappear in the prefix of each logged line.
    const GenerationCandidateBudget roomy(Clock::now() + std::chrono::seconds(10), 1000, 3, 1,
                                          [&](const std::string& line) { lines.push_back(line); });
    // About ten seconds remain, yet the answer is the limit for a single call: the remaining time
    // is capped so that one slow call cannot use up the whole budget.
    EXPECT_EQ(roomy.remaining_ms("probe"), GENERATION_CANDIDATE_CALL_TIMEOUT_MS);
    roomy.log("stage=probe start");
    EXPECT_EQ(lines,
              std::vector<std::string>{"[GENERATION_CANDIDATE] cycle=3 image_index=1 stage=probe start"});

    // The deadline already lies one millisecond in the past, so the first request for time must
    // throw.
    const GenerationCandidateBudget spent(Clock::now() - std::chrono::milliseconds(1), 750, 1, 0);
    try {
        spent.remaining_ms("bounding_box");
        FAIL() << "a spent budget must signal";
    } catch (const GenerationCandidateTimeout& timeout) {
        EXPECT_EQ(timeout.stage(), "bounding_box");
        // The exception reports the configured allowance of 750, not the time that really passed,
        // and the stage is the name given to the failing call.
        EXPECT_EQ(timeout.timeout_ms(), 750);
    }
    // Ten seconds are left on this budget, so only the cancellation callback can cause the throw.
    // The empty braces stand for the log sink, which may be left out.
    const GenerationCandidateBudget stopped(Clock::now() + std::chrono::seconds(10), 1000, 1, 0, {},
                                            [] { return true; });
    EXPECT_THROW(stopped.remaining_ms("count"), GenerationCandidateCancelled);

    // Neither signal is a std::exception, so ordinary handlers let it pass.
    bool swallowed = false;
    // The inner handler plays the part of ordinary error handling around a page call. The signal
    // has to pass it and reach the outer handler through the shared base AutomationInterruption;
    // deriving that base from std::exception would set the flag and fail the test.
    try {
        try {
            spent.remaining_ms("evaluate");
        } catch (const std::exception&) {
            swallowed = true;
        }
    } catch (const AutomationInterruption&) {
    }
    EXPECT_FALSE(swallowed);
}

TEST(PendingCounter, UnchangedPollsDedupThenRecoveryThenTerminal) {
    // Counting needs no browser, so the page pointer is null.
    ChatGptAutomation automation(nullptr, "https://chat.example.test/", "/nonexistent/errors");
    std::vector<std::string> lines;
    const EventCallback callback = [&](const std::string&, const std::string& message) {
        lines.push_back(message);
    };
    // The lambda counts over the live list by reference, so it reflects the lines logged up to the
    // moment it is called.
    const auto dedup_lines = [&] {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("[IMAGE_ACTION_SCAN_DEDUP]"); });
    };
    using Decision = GenerationActionPendingDecision;
    EXPECT_EQ(automation._record_generation_action_pending("img", false, "sig", callback),
              Decision::CONTINUE);
    EXPECT_EQ(automation._record_generation_action_pending("img", false, "sig", callback),
              Decision::CONTINUE);
    // The third poll for the same image reaches the limit and asks for one recovery scan. Polls
    // two and three repeat the signature of the poll before them and log one dedup line each,
    // hence the count of 2 below.
    EXPECT_EQ(automation._record_generation_action_pending("img", false, "sig", callback),
              Decision::RECOVERY_SCAN);
    EXPECT_EQ(dedup_lines(), 2);
    // The elapsed seconds vary from run to run, so the line is checked by its start and its end
    // around that number.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.starts_with(
                                          "[IMAGE_ACTION_PENDING_LIMIT] image_identity=img "
                                          "pending_poll_count=3 timeout_count=0 elapsed_seconds=") &&
                                      l.ends_with(" decision=RECOVERY_SCAN");
                           }),
              lines.end());
    // The recovery scan has been granted already, so the fourth poll is final. A changed signature
    // does not restart the count.
    EXPECT_EQ(automation._record_generation_action_pending("img", false, "changed", callback),
              Decision::TERMINAL_FAILURE);

    // Another image has its own record; timed-out scans count in a row and reset otherwise.
    EXPECT_EQ(automation._record_generation_action_pending("other", true, "", callback), Decision::CONTINUE);
    // A poll that did not time out sets the consecutive timeout count back to 0 but keeps the
    // record, which is why at() below finds it.
    EXPECT_EQ(automation._record_generation_action_pending("other", false, "", callback), Decision::CONTINUE);
    EXPECT_EQ(automation.generation_action_pending_states().at("other").consecutive_timeout_count, 0);
    automation._clear_generation_action_pending("other");
    EXPECT_FALSE(automation.generation_action_pending_states().contains("other"));
    // Clearing removed only the one image; the reset also drops the record of img, which was still
    // there.
    automation.reset_generation_workflow_state();
    EXPECT_TRUE(automation.generation_action_pending_states().empty());
}

}  // namespace

namespace {

// The thrown failure, the report on disk and the logged line must tell the same story about one
// image.
TEST(MissingAction, FailureCarriesItsReportAndFolder) {
    // The folder is declared before the automation, so it is destroyed after it and still exists
    // while the report is written and read.
    QTemporaryDir errors;
    morvane::ChatGptAutomation automation(nullptr, "https://chat.example.test/", errors.path().toStdString());
    // One timed-out poll seeds the record. It is the source of pending_poll_count=1 and
    // timeout_count=1 in the line checked at the end.
    automation._record_generation_action_pending("img-7", true, "sig");
    std::vector<std::string> lines;
    try {
        automation._raise_generated_image_action_not_found(
            "img-7", [&](const std::string&, const std::string& message) { lines.push_back(message); });
        FAIL() << "the missing action must throw";
    } catch (const morvane::AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "GENERATED_IMAGE_ACTION_NOT_FOUND");
        // The assertion is fatal because the next statement dereferences the optional folder.
        ASSERT_TRUE(failure.artifact_dir().has_value());
        std::ifstream in(*failure.artifact_dir() / "error.json");
        const auto report = nlohmann::json::parse(in);
        EXPECT_EQ(report["error_code"], "GENERATED_IMAGE_ACTION_NOT_FOUND");
        EXPECT_EQ(report["error_category"], "RECOVERABLE");
        EXPECT_EQ(report["current_stage"], "IMAGE_DETECTION");
        EXPECT_EQ(report["selector_name"], "IMAGE_ACTION_TRIGGER_SELECTORS");
        // The identity passed to the raising call is written to the report, so the folder can be
        // matched to its image.
        EXPECT_EQ(report["selected_candidate_identity"], "img-7");
        EXPECT_EQ(report["candidate_button_count"], 0);
    }
    // Exactly one line is expected, and the check is fatal because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("[IMAGE_ACTION_PENDING_LIMIT] image_identity=img-7 pending_poll_count=1 "
                             "timeout_count=1 elapsed_seconds="));
    EXPECT_TRUE(lines[0].ends_with(" decision=TERMINAL_FAILURE"));
}

}  // namespace
