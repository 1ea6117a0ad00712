// On the simulator: each scenario's own image control is found by every scan and the
// decoys (the conversation's share button, the toolbar's other buttons) are refused.

#include <QTemporaryDir>

#include "browser/sim/sim_page_fixture.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/bounded_locator.h"
#include "generated_image_download/image_trigger_finder.h"

namespace {

using morvane::test::SimPageTest;

// Runs a full simulated exchange per scenario and then looks for the control of the newest image
// in several independent ways: the batch scan, the standalone finder, the region scan and the
// page-wide share scan. The first three must agree on the label the scenario expects. The
// candidate from the batch scan is kept and reused at the end, with its locator moved to the
// conversation's share button, to show that validation refuses it there.
class SimActionTest : public SimPageTest {};

TEST_F(SimActionTest, EveryScenarioFindsItsImageControl) {
    struct Case {
        std::string scenario;
        std::string label;
    };
    // One scenario offers a download control instead of a share control, so the first three
    // searches must not depend on share wording. The page-wide share check further down makes an
    // exception for that label.
    const std::vector<Case> cases = {
        {"normal", "이 이미지 공유"},
        {"english", "Share this image"},
        {"direct_download", "이미지 다운로드"},
        {"hover_actions", "이 이미지 공유"},
    };
    use_quick_generation();
    QTemporaryDir errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        open(c.scenario);
        run_exchange();
        // A new automation per scenario keeps state held for one image from leaking into the next.
        morvane::ChatGptAutomation automation(page, sim->url("/"), errors.path().toStdString());
        const cdp::Locator image = latest_image();

        std::optional<morvane::ClassifiedImageTriggerCandidate> found;
        wait_until(
            [&] {
                // Preparing belongs inside the retried step: a control that shows on hover may
                // have gone again by the time of the next try.
                automation._prepare_generated_image_for_action(image, "sim-image");
                found = automation._find_generated_image_action_batch(image, "sim-image").candidate;
                return found.has_value();
            },
            "the image's own control");
        EXPECT_EQ(found->aria_label, c.label);
        EXPECT_TRUE(automation._validate_generated_image_action(&*found, "before_preserve").valid);

        // Controls revealed on hover come and go with the pointer: each search prepares
        // the image again until it finds them, as the batch scan above does.
        const cdp::Box box = *image.bounding_box(2000);
        const morvane::PlainTriggerLocator plain_image(image);
        std::string finder_label;
        wait_until(
            [&] {
                automation._prepare_generated_image_for_action(image, "sim-image");
                const auto search =
                    morvane::find_image_action_trigger({plain_image, box}, morvane::PlainTriggerLocator(page));
                // The label is copied out because the search result ends with this try, while the
                // comparison comes after the wait.
                if (search.selected) finder_label = search.selected->aria_label;
                return search.selected.has_value();
            },
            "the finder's control");
        EXPECT_EQ(finder_label, c.label);

        std::string roi_label;
        wait_until(
            [&] {
                automation._prepare_generated_image_for_action(image, "sim-image");
                // The budget holds an absolute deadline two seconds ahead, so it is built anew on
                // each try. One made before the wait would run out while the retries were still
                // going on.
                const morvane::GenerationCandidateBudget budget(
                    morvane::GenerationCandidateBudget::Clock::now() + std::chrono::seconds(2), 2000, 1, 0);
                const morvane::BoundedGenerationLocator bounded(image, budget, "image");
                const auto roi = automation._find_image_action_with_roi_fallback(bounded, box, budget, 1, 0);
                if (roi.candidate) roi_label = roi.candidate->aria_label;
                return roi.candidate.has_value();
            },
            "the region scan's control");
        EXPECT_EQ(roi_label, c.label);

        // The conversation's own share button is never the image's control.
        const auto direct = automation._direct_share_action_scan(1);
        // Finding nothing is acceptable here. What matters is that a hit is not the conversation's
        // button and, where the image has a share control, that it carries that control's label.
        if (direct.candidate) {
            EXPECT_NE(direct.candidate->data_testid, "share-chat-button");
            if (c.label != "이미지 다운로드") {
                EXPECT_EQ(direct.candidate->aria_label, c.label);
            }
        }
        const auto header = page->locator("[data-testid='share-chat-button']");
        // A page without the header button has nothing to refuse, so the check is skipped there.
        if (header.count() > 0) {
            morvane::ImageTriggerCandidate held = *found;
            held.locator = header;
            held.data_testid = "";
            EXPECT_EQ(automation._validate_generated_image_action(&held, "preserved_action", {}, true).reason,
                      "global_chat_share_button");
        }
    }
}

}  // namespace
