// Attaching the photograph, entering the prompt and sending it, against the simulator.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "browser/sim/sim_process.h"
#include "browser/sim/sim_test_support.h"
#include "chatgpt_automation/prompt_text.h"
#include "unit/chatgpt_automation/automation_test_access.h"
#include "unit/chatgpt_automation/default_prompt.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::AttachmentState;
using morvane::AutomationFailure;
using morvane::ChatGptAutomation;
using morvane::ChatGptAutomationOptions;
using morvane::ChatGptAutomationTestAccess;
using morvane::GenerationWorkflowStep;
using morvane::LoginStatus;
using morvane::StopRequested;
using morvane::test::SimProcess;
using morvane::testing::DEFAULT_KOREAN_PROMPT;
using morvane::testing::LogCapture;

constexpr const char* PHOTO = "photo_landscape.jpg";

// Counts matches that do not overlap: the search goes on behind the previous match, so "aa" occurs
// twice in "aaaa". The part must not be empty, since the position would then advance by 0 and the
// loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Runs the automation in a real browser against one simulator process per suite. Each test resets
// the simulator, picks a scenario through the page address, and then compares three views of the
// same run: the automation's step and stored state, the page, and what the simulator recorded as
// uploads and prompts. The simulator's record decides whether something was really sent.
class AttachmentPromptSimTest : public morvane::testing::BrowserTest {
  protected:
    static void SetUpTestSuite() {
        BrowserTest::SetUpTestSuite();
        SimProcess::Options options;
        options.upload_ms = 300;
        // One minute lies far beyond the 6 and 1.5 seconds set in quick_options, so an upload in
        // the slow_upload scenario is still running when those waits give up.
        options.slow_upload_ms = 60000;
        options.generation_ms = 300;
        sim = std::make_unique<SimProcess>(options);
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of the set-up: the simulator started last and ends
        // first.
        sim.reset();
        BrowserTest::TearDownTestSuite();
    }

    void SetUp() override {
        BrowserTest::SetUp();
        // Clears the uploads and prompts recorded so far; the tests count them from zero.
        sim->reset();
    }

    // Limits short enough for a failing wait to end soon. Tests that need an even tighter or a
    // zero limit change the returned copy.
    static ChatGptAutomationOptions quick_options() {
        ChatGptAutomationOptions options = morvane::testing::fast_options();
        options.prompt_input_timeout_ms = 6000;
        options.prompt_confirmation_poll_ms = 50;
        options.attachment_confirmation_poll_ms = 50;
        // A lost attachment never settles as retained: the wait lasts until this time-out.
        options.attachment_confirmation_timeout_ms = 1500;
        return options;
    }

    /// An automation on the scenario's start page.
    std::unique_ptr<ChatGptAutomation> opened(const std::string& scenario,
                                              ChatGptAutomationOptions options = quick_options()) {
        auto automation = std::make_unique<ChatGptAutomation>(page, sim->url("?scenario=" + scenario),
                                                              errors_root, std::move(options));
        // Expects a logged-in page, so a logged-out scenario cannot go through this helper; the
        // failure test builds its automation itself.
        EXPECT_EQ(automation->open_chatgpt(), LoginStatus::LOGIN_OK) << scenario;
        return automation;
    }

    // Hash of the fixture on disk, to be compared with the one the simulator computed from the
    // bytes it received.
    static std::string photo_sha256() {
        return morvane::test::sha256_hex(morvane::test::read_file(morvane::test::fixture(PHOTO)));
    }

    static inline std::unique_ptr<SimProcess> sim;
};

TEST_F(AttachmentPromptSimTest, AttachTypeAndSendInPlainAndRichTextComposers) {
    for (const std::string scenario : {"normal", "contenteditable"}) {
        SCOPED_TRACE(scenario);
        // Needed for the second scenario: the first one's upload and prompt would otherwise make
        // the counts below 2 instead of 1.
        sim->reset();
        LogCapture log;
        const auto owner = opened(scenario);
        ChatGptAutomation& automation = *owner;
        ChatGptAutomationTestAccess access(automation);

        automation.attach_image(morvane::test::fixture(PHOTO));
        EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::IMAGE_UPLOADED);
        EXPECT_EQ(access.attachment_and_prompt().attached_filename, PHOTO);
        // The simulated upload takes 300 ms, so an attach_image that returned as soon as the file
        // was chosen would still find the progress indicator.
        EXPECT_FALSE(page->locator("[data-testid='upload-progress']").is_visible())
            << "confirmed only once uploaded";
        EXPECT_TRUE(log.contains("[STATE_ADVANCE] from=0 to=10 reason=image_upload_confirmed"));

        automation.enter_prompt(DEFAULT_KOREAN_PROMPT, 7, PHOTO);
        const auto& stored = access.attachment_and_prompt();
        // Stops the test here when no diagnostics were stored, because the lines below dereference
        // them.
        ASSERT_TRUE(stored.last_prompt_diagnostics);
        EXPECT_EQ(stored.last_prompt_diagnostics->input_attempt_count, 1);
        // The full count for a photograph that shows all its signs; the name-only scenario further
        // down reaches 5 and a lost photograph 1.
        EXPECT_EQ(stored.last_prompt_diagnostics->attachment_signal_count, 7);
        EXPECT_EQ(stored.last_prompt_job_id, 7);
        EXPECT_TRUE(log.contains("method=fill expected_length=" +
                                 std::to_string(morvane::code_point_count(DEFAULT_KOREAN_PROMPT))));
        EXPECT_TRUE(log.contains("confirmed=True"));

        automation.send_prompt();
        EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::PROMPT_SENT);
        // Waits for the sent message to appear in the chat, since send_prompt returning is not by
        // itself proof that the page took it.
        wait_until("document.querySelector(\"[data-message-author-role='user']\")");

        // Polls the simulator until a prompt is recorded; the page may show the message before the
        // server's record has it.
        const auto state = sim->state_when([](const auto& now) { return !now["prompts"].empty(); });
        ASSERT_EQ(state["uploads"].size(), 1u);
        EXPECT_EQ(state["uploads"][0]["name"], PHOTO);
        EXPECT_EQ(state["uploads"][0]["sha256"], photo_sha256());
        ASSERT_EQ(state["prompts"].size(), 1u);
        EXPECT_EQ(state["prompts"][0]["text"], DEFAULT_KOREAN_PROMPT)
            << "the prompt reaches the chat exactly";
        // The prompt must refer to the recorded upload by its id, which ties the photograph to
        // this very message; an upload merely lying on the server would not pass.
        EXPECT_EQ(state["prompts"][0]["uploads"], nlohmann::json::array({state["uploads"][0]["id"]}));
        // Diagnostic folders belong to failures, so a successful run must leave none.
        EXPECT_TRUE(diagnostic_folders().empty());
    }
}

TEST_F(AttachmentPromptSimTest, RichTextEditorThatIgnoresAndRewritesInputConfirmsOnTheSecondMethod) {
    LogCapture log;
    ChatGptAutomationOptions options = quick_options();
    options.prompt_input_timeout_ms = 4000;  // attempt 1 may take 2 seconds of it
    const auto owner = opened("lossy_editor", options);
    ChatGptAutomation& automation = *owner;
    ChatGptAutomationTestAccess access(automation);
    automation.attach_image(morvane::test::fixture(PHOTO));

    automation.enter_prompt(DEFAULT_KOREAN_PROMPT);

    const auto& diagnostics = *access.attachment_and_prompt().last_prompt_diagnostics;
    // This scenario defeats the first method, fill, and its read-back is logged as unconfirmed;
    // the second method, insert_text, then gets a text close enough to be accepted.
    EXPECT_EQ(diagnostics.input_attempt_count, 2);
    EXPECT_TRUE(diagnostics.fill_attempted);
    EXPECT_TRUE(diagnostics.insert_text_attempted);
    EXPECT_EQ(diagnostics.method, "insert_text");
    EXPECT_EQ(diagnostics.selected_input_selector, "div#prompt-textarea[contenteditable='true']")
        << "the hidden textarea before the editor is passed over";
    EXPECT_TRUE(log.contains("method=fill"));
    EXPECT_TRUE(log.contains("confirmed=False"));
    EXPECT_TRUE(log.contains("method=insert_text"));

    automation.send_prompt();
    wait_until("document.querySelector(\"[data-message-author-role='user']\")");
    const auto state = sim->state();
    ASSERT_EQ(state["prompts"].size(), 1u);
    const std::string sent = state["prompts"][0]["text"];
    // Guards the test itself: had the editor left the text alone, the tolerant comparison below
    // would prove nothing.
    EXPECT_NE(sent, DEFAULT_KOREAN_PROMPT) << "the editor really altered the text";
    // The same comparison the automation's helpers offer: small changes by the editor are
    // tolerated as long as the normalised texts still match well enough to be confirmed.
    EXPECT_TRUE(morvane::compare_prompt_read_back(morvane::normalize_prompt_text(DEFAULT_KOREAN_PROMPT),
                                                  morvane::normalize_prompt_text(sent))
                    .confirmed);
}

TEST_F(AttachmentPromptSimTest, AComposerThatAddsTextAndIgnoresTheClearingKeysSendsOnlyThePrompt) {
    sim->reset();
    const auto owner = opened("normal");
    ChatGptAutomation& automation = *owner;
    ChatGptAutomationTestAccess access(automation);
    automation.attach_image(morvane::test::fixture(PHOTO));
    // An autocompleting composer: the first text typed into it gets a suffix of its own, and
    // the keys that would select and delete its text do nothing.
    page->evaluate(R"JS(() => {
      const composer = document.querySelector("textarea[data-testid='prompt-textarea']");
      let completed = false;
      composer.addEventListener('input', () => {
        if (completed || composer.value.trim() === '') return;
        completed = true;
        composer.value += ' 자동 완성된 글';
      });
      composer.addEventListener('keydown', event => {
        const select_all = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a';
        if (select_all || event.key === 'Backspace' || event.key === 'Delete') event.preventDefault();
      }, true);
      return true;
    })JS");

    // The first input event sets completed and appends the suffix, so attempt 1 reads back a text
    // that is too long. Attempt 2 gets no suffix, but the page swallows select-all, Backspace and
    // Delete, so the old text has to be removed without those keys; otherwise the prompt would
    // follow its own first copy.
    automation.enter_prompt(DEFAULT_KOREAN_PROMPT);
    EXPECT_EQ(access.attachment_and_prompt().last_prompt_diagnostics->input_attempt_count, 2)
        << "the prompt with the suffix is not the prompt";
    automation.send_prompt();
    wait_until("document.querySelector(\"[data-message-author-role='user']\")");
    const auto state = sim->state();
    ASSERT_EQ(state["prompts"].size(), 1u);
    // Compared after normalising, so differences in spacing that the composer may introduce do not
    // count, while a leftover suffix or a doubled prompt does.
    EXPECT_EQ(morvane::normalize_prompt_text(state["prompts"][0]["text"].get<std::string>()),
              morvane::normalize_prompt_text(DEFAULT_KOREAN_PROMPT))
        << "the second attempt emptied the composer first";
}

TEST_F(AttachmentPromptSimTest, FailuresOfAttachingAndOfFindingTheComposer) {
    struct Case {
        std::string scenario;
        bool attach;  // else enter the prompt
        std::string code;
        std::string report_stage;  // empty: no diagnostic folder
    };
    // The two attachment time-outs leave no folder behind, whereas a control that cannot be found
    // leaves a report that names the missing selector group.
    const std::vector<Case> cases = {
        {"upload_error", true, "TIMEOUT", ""},
        {"slow_upload", true, "TIMEOUT", ""},
        {"logged_out", true, "SELECTORS_FAILED", "FILE_INPUT_SELECTORS"},
        {"logged_out", false, "SELECTORS_FAILED", "MESSAGE_INPUT_SELECTORS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario + (c.attach ? " attach" : " prompt"));
        // Folders of earlier cases remain, so each case checks the growth: 0 for an empty
        // report_stage and 1 otherwise.
        const std::size_t folders_before = diagnostic_folders().size();
        ChatGptAutomationOptions options = quick_options();
        options.navigation_timeout_ms = 2000;
        // Built without opened(), because the logged-out scenario must get past open_chatgpt
        // without an expectation on its result.
        ChatGptAutomation automation = automation_for(sim->url("?scenario=" + c.scenario), options);
        automation.open_chatgpt();
        ChatGptAutomationTestAccess access(automation);
        // Left over from an earlier photograph: attaching starts the run again from INITIAL.
        if (c.attach) access.set_step(GenerationWorkflowStep::SHARE_ACTION_FOUND, "earlier_photograph");
        try {
            if (c.attach)
                automation.attach_image(morvane::test::fixture(PHOTO));
            else
                automation.enter_prompt("사진을 바꿔 주세요.");
            // Reached only when the call returned normally; without it, a case that did not throw
            // would skip the checks in the catch block.
            ADD_FAILURE() << "no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), c.code);
            if (c.code == "TIMEOUT") {
                EXPECT_STREQ(failure.what(), "Attachment preview or send readiness was not confirmed");
            }
            // The exception carries a folder exactly when the case names a report stage, so a
            // caller can tell from it whether a report was already written.
            EXPECT_EQ(failure.artifact_dir().has_value(), !c.report_stage.empty());
            if (failure.artifact_dir()) {
                EXPECT_EQ(morvane::testing::read_report(*failure.artifact_dir())["current_stage"],
                          c.report_stage);
            }
        }
        EXPECT_EQ(diagnostic_folders().size(), folders_before + (c.report_stage.empty() ? 0 : 1));
        // The attaching cases began at SHARE_ACTION_FOUND and must have been set back, and a
        // failed attachment must not move the step forward again; the prompt case had not left
        // INITIAL.
        EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::INITIAL);
        EXPECT_TRUE(access.attachment_and_prompt().attached_filename.empty());
    }
    // Checked once after the loop, as the simulator is not reset between the cases: none of them
    // may have sent anything.
    EXPECT_TRUE(sim->state()["prompts"].empty());
}

TEST_F(AttachmentPromptSimTest, FileNameStandsInForAMissingPreview) {
    const auto owner = opened("name_only_attachment");
    ChatGptAutomation& automation = *owner;
    ChatGptAutomationTestAccess access(automation);
    automation.attach_image(morvane::test::fixture(PHOTO));

    const AttachmentState state = access.read_attachment_state();
    EXPECT_TRUE(state.preview_exists) << "the file name stands in for the preview";
    EXPECT_TRUE(state.remove_button_exists);
    EXPECT_FALSE(state.chip_exists);
    EXPECT_FALSE(state.thumbnail_exists);
    EXPECT_TRUE(state.upload_complete);
    // Two fewer than the 7 of a complete attachment, matching the chip and the thumbnail that are
    // missing here. The photograph is nevertheless accepted, since attach_image returned without
    // throwing.
    EXPECT_EQ(state.signal_count(), 5);
}

TEST_F(AttachmentPromptSimTest, SettlingWaitReadsTwiceOrOnceWithoutTime) {
    // With time available the state has to be read twice to count as stable; with a time-out of 0
    // there is one read, which may report the photograph as retained but not as stable.
    for (const int timeout_ms : {5000, 0}) {
        SCOPED_TRACE(timeout_ms);
        ChatGptAutomationOptions options = quick_options();
        options.attachment_confirmation_timeout_ms = timeout_ms;
        const auto owner = opened("normal", options);
        ChatGptAutomation& automation = *owner;
        ChatGptAutomationTestAccess access(automation);
        automation.attach_image(morvane::test::fixture(PHOTO));

        // Starts capturing after attach_image, so that the reads made while attaching do not enter
        // the count.
        LogCapture log;
        const AttachmentState state = access.wait_for_attachment_state();
        EXPECT_TRUE(state.retained());
        EXPECT_EQ(state.stable, timeout_ms > 0);
        // One read of the attachment state logs the chip selector once, so the number of log lines
        // equals the number of reads: 2 with five seconds, 1 with none.
        EXPECT_EQ(occurrences(log.text(), "Selected selector name=ATTACHMENT_CHIP_SELECTORS"),
                  timeout_ms > 0 ? 2u : 1u);
    }
}

TEST_F(AttachmentPromptSimTest, SendButtonReadinessFollowsEveryDisabledState) {
    const auto owner = opened("normal");
    ChatGptAutomation& automation = *owner;
    ChatGptAutomationTestAccess access(automation);
    page->locator("textarea[data-testid='prompt-textarea']").fill("hello");
    // Baseline for the cases: if the button were not ready now, their "not ready" results would
    // say nothing about the change each makes. Text alone suffices here; no photograph is
    // attached.
    ASSERT_TRUE(access.send_button_state().ready);

    struct Case {
        const char* name;
        const char* change;
        const char* undo;
    };
    // Each entry changes one thing about the page. The upper-case TRUE checks that letter case
    // does not matter, and the progress element leaves the button itself untouched, so readiness
    // must look beyond the button.
    const std::vector<Case> cases = {
        {"aria-disabled TRUE", "b => b.setAttribute('aria-disabled', 'TRUE')",
         "b => b.setAttribute('aria-disabled', 'false')"},
        {"disabled attribute", "b => b.setAttribute('disabled', '')", "b => b.removeAttribute('disabled')"},
        {"zero width",
         "b => { b.style.width = '0px'; b.style.minWidth = '0px'; b.style.padding = '0px'; "
         "b.style.border = '0px'; b.style.overflow = 'hidden'; }",
         "b => { b.removeAttribute('style'); }"},
        {"upload progress visible",
         "b => { const p = document.createElement('div'); p.id = 'fake-progress'; p.textContent = "
         "'Uploading'; "
         "p.setAttribute('data-testid', 'upload-progress'); b.form.prepend(p); }",
         "b => document.getElementById('fake-progress').remove()"},
    };
    const cdp::Locator button = page->locator("button[data-testid='send-button']");
    for (const Case& c : cases) {
        button.evaluate(c.change);
        EXPECT_FALSE(access.send_button_state().ready) << c.name;
        button.evaluate(c.undo);
        // Being ready again shows that the change alone caused the refusal, and gives the next
        // case a clean start.
        EXPECT_TRUE(access.send_button_state().ready) << c.name;
    }
}

TEST_F(AttachmentPromptSimTest, AttachmentLostBeforeSendNamesTheSignals) {
    struct Case {
        const char* path;
        std::function<void(ChatGptAutomation&)> act;
        // Entries of the prompt made before the loss was noticed: 1 through enter_prompt, 0 when
        // send_prompt finds it without any entry by the automation.
        int attempts;
    };
    const std::vector<Case> cases = {
        {"prompt entry", [](ChatGptAutomation& a) { a.enter_prompt(DEFAULT_KOREAN_PROMPT, 9, PHOTO); }, 1},
        {"send without prompt entry",
         [this](ChatGptAutomation& a) {
             // Puts text into the composer behind the automation's back, so send_prompt has to
             // discover the loss by its own check and cannot rely on one made by enter_prompt.
             page->locator("textarea[data-testid='prompt-textarea']").fill("사진을 바꿔 주세요.");
             a.send_prompt();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto owner = opened("attachment_lost");
        ChatGptAutomation& automation = *owner;
        // Attaching still succeeds in this scenario; the photograph disappears afterwards, which
        // is why the step checked below is IMAGE_UPLOADED.
        automation.attach_image(morvane::test::fixture(PHOTO));
        try {
            c.act(automation);
            ADD_FAILURE() << "no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "ATTACHMENT_LOST_BEFORE_SEND");
            EXPECT_STREQ(failure.what(), "전송 전에 첨부 사진이 사라졌습니다.");
            ASSERT_TRUE(failure.artifact_dir());
            const auto report = morvane::testing::read_report(*failure.artifact_dir());
            EXPECT_EQ(report["current_stage"], "PROMPT_INPUT");
            EXPECT_EQ(report["selector_name"], "MESSAGE_INPUT_SELECTORS");
            EXPECT_EQ(report["error_category"], "STOP_REQUIRED");
            EXPECT_EQ(report["input_attempt_count"], c.attempts);
            EXPECT_EQ(report["attachment_still_present"], false);
            EXPECT_EQ(report["attachment_preview_exists"], false);
            EXPECT_EQ(report["attachment_chip_exists"], false);
            EXPECT_EQ(report["attachment_send_button_enabled"], false);
            EXPECT_EQ(report["attachment_no_upload_error"], true);
            // The single signal left is the absence of an upload error, which also holds when
            // there is no photograph. A count above zero therefore does not mean that one is
            // attached.
            EXPECT_EQ(report["attachment_signal_count"], 1);
            // Stable means that the readings agreed, here on the photograph being gone; it does
            // not mean that the photograph was kept.
            EXPECT_EQ(report["attachment_state_stable"], true);
        }
        // The failure must not advance the step to PROMPT_SENT, nor throw away the knowledge that
        // the upload was confirmed.
        EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::IMAGE_UPLOADED);
    }
    EXPECT_TRUE(sim->state()["prompts"].empty()) << "nothing was sent without the photograph";
}

TEST_F(AttachmentPromptSimTest, UnconfirmedPromptReportsWhatWasReadBack) {
    ChatGptAutomationOptions options = quick_options();
    options.prompt_input_timeout_ms = 3000;
    const auto owner = opened("lossy_editor", options);
    ChatGptAutomation& automation = *owner;
    automation.attach_image(morvane::test::fixture(PHOTO));
    // A single line: the editor's lost middle character breaks both key phrases.
    const std::string prompt = "사진 속 인물의 얼굴만 자연스럽게 바꿔 주세요.";
    try {
        automation.enter_prompt(prompt, 4, PHOTO);
        ADD_FAILURE() << "confirmed an altered prompt";
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "PROMPT_NOT_CONFIRMED");
        EXPECT_STREQ(failure.what(), "명령문 입력 확인 실패");
        ASSERT_TRUE(failure.artifact_dir());
        const auto report = morvane::testing::read_report(*failure.artifact_dir());
        EXPECT_EQ(report["job_id"], 4);
        EXPECT_EQ(report["selected_input_selector"], "div#prompt-textarea[contenteditable='true']");
        EXPECT_EQ(report["input_element_tag"], "div");
        EXPECT_EQ(report["input_contenteditable"], true);
        // Both input methods were tried and both texts came back altered, so the automation gives
        // up instead of sending what it cannot confirm.
        EXPECT_EQ(report["input_attempt_count"], 2);
        EXPECT_EQ(report["fill_attempted"], true);
        EXPECT_EQ(report["insert_text_attempted"], true);
        EXPECT_EQ(report["prompt_expected_length"], morvane::code_point_count(prompt));
        EXPECT_EQ(report["normalized_actual_length"], morvane::code_point_count(prompt) - 1);
        EXPECT_EQ(report["first_key_phrase_found"], false);
        EXPECT_EQ(report["last_key_phrase_found"], false);
        // The photograph and the send button are reported as fine, which leaves the text as the
        // sole reason for this failure.
        EXPECT_EQ(report["attachment_still_present"], true);
        EXPECT_EQ(report["attachment_state_stable"], false) << "one read, not the settling wait";
        EXPECT_EQ(report["send_button_found"], true);
    }
    EXPECT_TRUE(sim->state()["prompts"].empty());
}

TEST_F(AttachmentPromptSimTest, UploadStillRunningKeepsTheSendButtonFromBeingReady) {
    const auto owner = opened("slow_upload");
    ChatGptAutomation& automation = *owner;
    // The photograph set directly: attaching would wait for the upload.
    page->locator("input[type='file'][accept*='image']").set_input_files({morvane::test::fixture(PHOTO)});
    // Makes sure that the upload has visibly begun; otherwise enter_prompt could meet a page that
    // has no photograph yet and fail for another reason.
    wait_until("document.querySelector(\"[data-testid='upload-progress']\")");

    try {
        automation.enter_prompt(DEFAULT_KOREAN_PROMPT, 5, PHOTO);
        ADD_FAILURE() << "entered while uploading";
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "SEND_BUTTON_NOT_ENABLED");
        EXPECT_STREQ(failure.what(), "전송 버튼이 활성화되지 않았습니다.");
        ASSERT_TRUE(failure.artifact_dir());
        const auto report = morvane::testing::read_report(*failure.artifact_dir());
        EXPECT_EQ(report["attachment_still_present"], true) << "chip, preview and remove button still show";
        // Presence and completion are separate signals: the photograph counts as still there
        // although its upload has not ended, so the error is about the button and not about a lost
        // attachment.
        EXPECT_EQ(report["attachment_upload_complete"], false);
        EXPECT_EQ(report["send_button_found"], true);
        EXPECT_EQ(report["send_button_enabled"], false);
    }
    // Counted after the first failure, which wrote a folder of its own; the comparison below then
    // shows that the failing send_prompt adds none.
    const std::size_t folders = diagnostic_folders().size();
    try {
        automation.send_prompt();
        ADD_FAILURE() << "sent while uploading";
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "SEND_BUTTON_NOT_ENABLED");
        EXPECT_FALSE(failure.artifact_dir()) << "the worker writes the general folder";
    }
    EXPECT_EQ(diagnostic_folders().size(), folders);
    // The file was set directly on the page, so no confirmed upload moved the step, and neither
    // failing call may do so.
    EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::INITIAL);
    EXPECT_TRUE(sim->state()["prompts"].empty());
}

TEST_F(AttachmentPromptSimTest, StopDuringEachWaitSurfacesAsStopRequested) {
    struct Case {
        const char* wait;
        std::string scenario;
        // Tells when the run has entered the wait under test, so that the stop request arrives
        // during that wait and not before it.
        std::string stop_when;  // page expression; the stop test answers it
        std::function<void(ChatGptAutomation&)> act;
    };
    const auto photo = morvane::test::fixture(PHOTO);
    const std::vector<Case> cases = {
        {"attachment polling", "slow_upload", "document.querySelector(\"[data-testid='upload-progress']\")",
         [&](ChatGptAutomation& a) { a.attach_image(photo); }},
        {"prompt read-back", "lossy_editor",
         "document.activeElement && document.activeElement.isContentEditable",
         [](ChatGptAutomation& a) { a.enter_prompt(DEFAULT_KOREAN_PROMPT); }},
        {"attachment settling before send", "normal",
         "document.querySelector(\"textarea[data-testid='prompt-textarea']\").value !== ''",
         [this](ChatGptAutomation& a) {
             page->locator("textarea[data-testid='prompt-textarea']").fill("hello");
             a.send_prompt();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        // Keeps the stop test quiet while the page opens and the photograph is attached; a stop
        // there would throw outside the EXPECT_THROW.
        bool armed = false;
        ChatGptAutomationOptions options = quick_options();
        // Captures by reference, so armed and the case must outlive the automation. They do: owner
        // is declared later in the same turn of the loop and is destroyed first.
        options.should_stop = [&] {
            if (!armed) return false;
            try {
                return page->evaluate("() => !!(" + c.stop_when + ")").get<bool>();
            } catch (const std::exception&) {
                // A page that cannot answer just now, for instance in the middle of a navigation,
                // counts as "not yet"; the next call asks again.
                return false;
            }
        };
        const auto owner = opened(c.scenario, options);
        ChatGptAutomation& automation = *owner;
        // For slow_upload attaching is itself the wait to be interrupted, so it is left to act;
        // done here, it would run into its time-out first.
        if (c.scenario != "slow_upload") automation.attach_image(photo);
        armed = true;
        // The stop has to come through as StopRequested itself; an AutomationFailure, such as a
        // time-out from the interrupted wait, would fail the test.
        EXPECT_THROW(c.act(automation), StopRequested);
    }
    // A stop during any of the three waits must come before sending, the last one included, where
    // the composer already holds text.
    EXPECT_TRUE(sim->state()["prompts"].empty());
}

}  // namespace
