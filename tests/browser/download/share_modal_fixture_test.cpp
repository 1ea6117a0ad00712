// The share dialog on small fixture pages: which new layer counts as the share
// dialog, how closing is verified, the check before the next task, and the click ladder.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/download/download_fixture.h"

namespace {

using morvane::AutomationFailure;
using morvane::DownloadTestAccess;
using morvane::ImageActionTriggerError;
using morvane::testing::DownloadBrowserTest;
using morvane::testing::EventRecorder;

// The page always has a composer, as the check for the next task reports whether it is ready. The
// add function lets a test insert a layer after load, the way a click would. Script elements
// inserted that way do not run, so such markup has to rely on inline handlers.
std::string page_with(const std::string& body) {
    return R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; width: 1000px; height: 700px; }
.layer { position: fixed; width: 300px; height: 200px; background: #fff; border: 1px solid #999; }
button { width: 90px; height: 30px; }
</style></head><body>
<textarea data-testid="prompt-textarea"></textarea>
)HTML" + body +
           R"HTML(
<script>
function add(html) { document.body.insertAdjacentHTML('beforeend', html); }
</script></body></html>)HTML";
}

// The attributes go in as raw text before the style. They must not contain a style of their own,
// because HTML keeps the first of two equal attributes and the position would be lost.
std::string layer(const std::string& attributes, const std::string& left, const std::string& top,
                  const std::string& content) {
    return "<div class='layer' " + attributes + " style='left:" + left + ";top:" + top + "'>" + content +
           "</div>";
}

using DialogSearchTest = DownloadBrowserTest;

// Two questions are kept apart here: whether a new dialog was found, and whether its words speak
// of an image download. The row with share targets only is found, yet has no signals.
TEST_F(DialogSearchTest, OnlyANewDialogWithDownloadWordsIsTheShareDialog) {
    struct Case {
        std::string name;
        std::string before;  // on the page when the keys are taken
        std::string after;   // added after that, as by the click
        bool found;
        std::string id;  // of the dialog found
        bool has_signals;
        std::string line;  // a diagnostic line fragment
    };
    // A layer is 300 by 200, so left 350 and top 250 put its middle at 500 and 350, the middle of
    // the 1000 by 700 body.
    const std::string centred = "350px";
    // The last two rows fix the ranking. Three matching words in the corner beat one in the
    // centre, so the number of signals comes first. With one word each, the distance from the
    // centre decides.
    const std::vector<Case> cases = {
        {"preexisting dialog", layer("role='dialog' id='old'", centred, "250px", "Download"), "", false, "",
         false, "reason=preexisting_modal"},
        {"new dialog beside an old one", layer("role='dialog' id='old'", "0px", "0px", "Download"),
         layer("role='dialog' id='new'", centred, "250px", "Download"), true, "new", true, "reason=accepted"},
        {"composer layer", "",
         layer("role='dialog' id='composer'", centred, "250px",
               "Download <div contenteditable='true'>x</div>"),
         false, "", false, "reason=normal_chat_composer_layer contains_composer=true"},
        {"full-screen wrapper", "",
         "<div data-state='open' id='wrap' style='position:fixed;inset:0'>Download</div>", false, "", false,
         "reason=generic_fullscreen_portal_wrapper viewport_ratio="},
        {"share targets only", "",
         layer("role='dialog' id='targets'", centred, "250px", "Copy link LinkedIn REDDIT"), true, "targets",
         false, "reason=missing_image_download_context signals=[copy link, linkedin, reddit]"},
        {"more signals win", "",
         layer("role='dialog' id='one'", centred, "250px", "Download") +
             layer("role='dialog' id='three'", "0px", "0px", "다운로드 링크 복사 LinkedIn"),
         true, "three", true, "[SHARE_MODAL_ACCEPT]"},
        {"equal signals: nearer the centre", "",
         layer("role='dialog' id='corner'", "0px", "0px", "Download") +
             layer("role='dialog' id='centre'", centred, "250px", "Download"),
         true, "centre", true, "[SHARE_MODAL_ACCEPT]"},
    };
    for (const Case& c : cases) {
        open_fixture(page_with(c.before));
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        // The keys must be taken before the new layer is added. They mark what was already open,
        // so a later reading would turn the share dialog into a preexisting one.
        const auto keys = access.visible_modal_keys();
        if (!c.after.empty()) page->evaluate("(html) => add(html)", c.after);
        EventRecorder recorder;
        const morvane::ShareModalResult result = access.find_share_modal(keys, recorder.callback());
        EXPECT_EQ(result.modal_found, c.found) << c.name;
        EXPECT_TRUE(recorder.has_line(c.line)) << c.name << ": " << c.line << "\n" << recorder.dump();
        // Where no dialog is expected, the diagnostic line has already shown why it was refused,
        // and the remaining checks would have no locator to read.
        if (!result.modal_found) continue;
        ASSERT_TRUE(result.modal_locator) << c.name;
        EXPECT_EQ(result.modal_locator->get_attribute("id").value_or(""), c.id) << c.name;
        EXPECT_EQ(!result.text_signals.empty(), c.has_signals) << c.name;
        EXPECT_TRUE(result.opened_after_trigger) << c.name;
    }
}

using CloseTest = DownloadBrowserTest;

// A click on a close control is no proof by itself: the dialog has to be gone, and its backdrop as
// well. Each row therefore expects the line of the attempt that decided the outcome.
TEST_F(CloseTest, ClosingIsVerifiedByTheDialogAndItsBackdrop) {
    // Escape removes the dialog (and only the dialog), as chat pages do.
    const std::string escape_closes =
        "<script>addEventListener('keydown', (e) => { if (e.key === 'Escape') "
        "document.getElementById('d')?.remove(); "
        "});</script>";
    struct Case {
        std::string name;
        std::string markup;
        bool closed;
        std::string line;
    };
    // In the last row the button does remove the dialog, which is why the line for Escape begins
    // with dialog_visible_before=false. The backdrop in the same root stays, and that alone makes
    // the result a failure. In the row before, the button does nothing and the Escape handler
    // closes the dialog.
    const std::vector<Case> cases = {
        {"close control labelled 닫기 at the bottom",
         layer("role='dialog' id='d'", "350px", "250px",
               "Download<button style='position:absolute;bottom:0;left:0' aria-label='닫기' "
               "onclick=\"this.parentElement.remove()\">x</button>"),
         true, "method=dialog_close_button action_result=CLICKED result=SUCCESS"},
        {"unlabelled icon at the top right",
         layer("role='dialog' id='d'", "350px", "250px",
               "Download<button style='position:absolute;top:0;right:0' "
               "onclick=\"this.parentElement.remove()\">"
               "<svg width='10' height='10'></svg></button>"),
         true, "method=dialog_close_button action_result=CLICKED result=SUCCESS"},
        {"close control that does nothing, then Escape",
         layer("role='dialog' id='d'", "350px", "250px", "Download<button aria-label='Close'>x</button>") +
             escape_closes,
         true, "method=escape action_result=CLICKED result=SUCCESS"},
        {"backdrop of the dialog's own root still blocking",
         "<div id='root'><div class='backdrop' "
         "style='position:fixed;inset:0;background:rgba(0,0,0,.3)'></div>" +
             layer("role='dialog' id='d'", "350px", "250px",
                   "Download<button aria-label='Close' onclick=\"this.parentElement.remove()\">x</button>") +
             "</div>",
         false,
         "method=escape action_result=TIMEOUT result=FAILED dialog_visible_before=false "
         "dialog_visible_after=false overlay_present_before=true overlay_present_after=true"},
    };
    for (const Case& c : cases) {
        open_fixture(page_with(c.markup));
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        EventRecorder recorder;
        EXPECT_EQ(access.close_share_modal(page->locator("#d"), recorder.callback()), c.closed) << c.name;
        EXPECT_TRUE(recorder.has_line(c.line)) << c.name << ": " << c.line << "\n" << recorder.dump();
        if (c.closed) {
            // The attribute is looked for in the whole page, so it must not stay behind on the
            // dialog's former root, which can outlive the dialog.
            EXPECT_EQ(page->locator("[data-morvane-share-root]").count(), 0)
                << c.name << ": the root mark goes";
        }
    }
}

// The check acts on a dialog that offers a download as well as sharing. One that only shares is
// not its business and must neither be closed nor hold up the next task.
TEST_F(CloseTest, NextTaskCheckClosesOnlyALeftoverImageShareDialog) {
    const std::string closable = layer("role='dialog' id='d'", "350px", "250px",
                                       "공유 다운로드<button aria-label='닫기' "
                                       "onclick=\"this.parentElement.remove()\">x</button>");
    const std::string link_only =
        layer("role='dialog' id='d'", "350px", "250px", "Share this chat: copy link");
    // It has no close control, and this page has no Escape handler, so no attempt can remove it.
    const std::string stuck = layer("role='dialog' id='d'", "350px", "250px", "Share · Download");
    struct Case {
        std::string name;
        std::string markup;
        bool throws;
        int dialogs_after;
    };
    const std::vector<Case> cases = {
        {"nothing open", "", false, 0},
        {"leftover image-share dialog", closable, false, 0},
        {"a dialog that only shares is left open", link_only, false, 1},
        {"an image-share dialog that will not close", stuck, true, 1},
    };
    for (const Case& c : cases) {
        open_fixture(page_with(c.markup));
        auto automation = this->automation();
        EventRecorder recorder;
        if (c.throws) {
            try {
                automation->ensure_next_task_ui_ready(true, recorder.callback());
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const AutomationFailure& failure) {
                EXPECT_EQ(failure.code(), "SHARE_MODAL_CLOSE_FAILED") << c.name;
                EXPECT_EQ(failure.error().message, "Previous image share dialog could not be closed")
                    << c.name;
                // The failure comes without a report folder, so the code and the message have to
                // say what went wrong.
                EXPECT_FALSE(failure.artifact_dir()) << c.name;
            }
        } else {
            // The same line is expected for the dialog that only shares, although it is still on
            // the page. So dialog_present=false does not mean that no dialog is open, only that
            // none counts as a leftover image-share dialog.
            EXPECT_TRUE(automation->ensure_next_task_ui_ready(false, recorder.callback())) << c.name;
            EXPECT_TRUE(
                recorder.has_line("[NEXT_TASK_UI_READY] dialog_present=false overlay_present=false "
                                  "composer_ready=true decision=CONTINUE"))
                << c.name;
        }
        // Checked for both outcomes: the stuck dialog is still there after the failure, and the
        // link dialog after the success.
        EXPECT_EQ(page->locator("#d").count(), c.dialogs_after) << c.name;
    }
}

using ClickLadderTest = DownloadBrowserTest;

// The ladder first checks the control, then clicks normally, and forces the click only when the
// normal one is blocked. A control that fails the checks is refused with a code and never clicked,
// not even by force.
TEST_F(ClickLadderTest, ChecksThenNormalForcedOrFailure) {
    struct Case {
        std::string name;
        std::string markup;
        std::string method;  // empty when the ladder refuses
        std::string code;
    };
    // The tag is left open on purpose: each row adds its attributes and the closing bracket. The
    // counter does not exist until the first click.
    const std::string target = "<button id='t' onclick='window.clicks = (window.clicks || 0) + 1'";
    // A control missing from the page gets the same code as a hidden one, so callers need not tell
    // the two apart.
    const std::vector<Case> cases = {
        {"plain control", target + ">Share</button>", "normal", ""},
        // A hover card over the control that gives way once the pointer moves over it. It covers
        // the control alone: the display's own pointer, which another window coming or going
        // moves the page under, must not take it away before the ladder's forced click.
        {"intercepted by an overlay",
         "<span style='position:relative;display:inline-block'>" + target +
             ">Share</button><div style='position:absolute;inset:0;z-index:5' "
             "onmousemove='this.remove()'></div></span>",
         "force", ""},
        {"aria-disabled with blanks and capitals", target + " aria-disabled=' TRUE '>Share</button>", "",
         "IMAGE_ACTION_TRIGGER_DISABLED"},
        {"disabled attribute", target + " disabled>Share</button>", "", "IMAGE_ACTION_TRIGGER_DISABLED"},
        {"hidden", target + " style='display:none'>Share</button>", "", "IMAGE_ACTION_TRIGGER_NOT_VISIBLE"},
        {"gone", "", "", "IMAGE_ACTION_TRIGGER_NOT_VISIBLE"},
    };
    for (const Case& c : cases) {
        open_fixture(page_with(c.markup));
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        if (!c.method.empty()) {
            EXPECT_EQ(access.click(page->locator("#t")), c.method) << c.name;
            // Exactly one click must arrive. If the blocked attempt and the forced one both got
            // through, the counter would be 2 and a real control would act twice.
            EXPECT_EQ(page->evaluate("() => window.clicks"), 1) << c.name;
            continue;
        }
        try {
            access.click(page->locator("#t"));
            ADD_FAILURE() << c.name << ": clicked";
        } catch (const ImageActionTriggerError& failure) {
            EXPECT_EQ(failure.code(), c.code) << c.name;
        }
        // With no click the counter is undefined, which the negation turns into true. This also
        // works in the row where the button is not on the page at all.
        EXPECT_TRUE(page->evaluate("() => !window.clicks").get<bool>()) << c.name;
    }
}

}  // namespace
