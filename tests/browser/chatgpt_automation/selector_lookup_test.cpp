// The catalogue lookups against a real page.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "selectors/selectors.h"
#include "support/http_server.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

namespace sel = morvane::selectors;
using morvane::testing::LogCapture;

// The class "first" is on a hidden button and then on a visible one, so a lookup that skips hidden
// matches would give a different answer. One element has the user role but two articles carry a
// user turn id, which makes the two ways of counting differ. The name with an apostrophe appears
// both as text and as a label.
const std::string LOOKUP_PAGE = R"HTML(<!doctype html><html><body>
<button class="first" style="display:none">hidden first</button>
<button class="first">visible second</button>
<span class="later">later</span>
<input type="file" id="upload" style="display:none">
<div data-message-author-role="user">one</div>
<article data-testid="conversation-turn-user-1">a</article>
<article data-testid="conversation-turn-user-2">b</article>
<p>Photo named cat's.png</p>
<div aria-label="cat's.png">chip</div>
</body></html>)HTML";

class SelectorLookupTest : public morvane::testing::BrowserTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        server.add_html("/lookup", LOOKUP_PAGE);
        page->goto_url(server.url("/lookup"));
    }

    test_support::HttpServer server;
};

TEST_F(SelectorLookupTest, FirstMatchMustBeVisibleForItsCandidateToWin) {
    LogCapture log;
    // ".missing" matches nothing and ".first" matches two buttons, of which the first is hidden,
    // so the lookup moves on to ".later".
    constexpr std::array<std::string_view, 3> candidates = {".missing", ".first", ".later"};

    const auto match = sel::find_first_selector(*page, "TEST_SELECTORS", candidates);

    ASSERT_TRUE(match);
    EXPECT_EQ(match->selector, ".later") << "a hidden first match loses even with a later visible one";
    EXPECT_EQ(match->locator.inner_text(1000), "later");
    EXPECT_TRUE(log.contains("stage=SELECTOR Selected selector name=TEST_SELECTORS selector=.later"));
    EXPECT_EQ(sel::find_first_visible_selector(*page, "TEST_SELECTORS", candidates), ".later");
}

TEST_F(SelectorLookupTest, HiddenFileInputWinsWhenVisibilityIsNotRequired) {
    // The only file input on the page has display:none, so the default lookup, which demands
    // visibility, finds nothing.
    EXPECT_FALSE(sel::find_first_selector(*page, "FILE_INPUT_SELECTORS", sel::FILE_INPUT_SELECTORS));
    // The final false drops the demand for visibility; the same candidates now find the hidden
    // input.
    const auto input =
        sel::find_first_selector(*page, "FILE_INPUT_SELECTORS", sel::FILE_INPUT_SELECTORS, 250, false);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->selector, "input[type='file']");
}

TEST_F(SelectorLookupTest, CountTakesTheFirstCandidateThatMatches) {
    EXPECT_EQ(sel::count_matches(*page, sel::USER_MESSAGE_SELECTORS), 1)
        << "not the larger count of the second";
    // An invalid selector is passed over like one without matches, and the two articles then give
    // the count of 2.
    constexpr std::array<std::string_view, 3> skipping = {"[[invalid", ".nothing", "article"};
    EXPECT_EQ(sel::count_matches(*page, skipping), 2);
    EXPECT_EQ(sel::count_matches(*page, sel::SelectorCandidates{}), 0);
    EXPECT_FALSE(sel::find_first_selector(*page, "EMPTY", sel::SelectorCandidates{}));
}

TEST_F(SelectorLookupTest, FileNameCandidatesAndTheApostropheCase) {
    const auto plain = sel::attachment_filename_selectors("cat.png");
    EXPECT_EQ(plain[0], "text=cat.png");
    EXPECT_EQ(plain[1], "[aria-label*='cat.png']");

    // The second candidate of this name is not a valid selector: it is skipped and the
    // next candidate still answers.
    const auto quoted = sel::attachment_filename_selectors("cat's.png");
    // The apostrophe in the name closes the quoted value after "cat", and the rest no longer
    // parses as a selector.
    EXPECT_EQ(quoted[1], "[aria-label*='cat's.png']");
    // The text candidate takes the apostrophe literally.
    EXPECT_EQ(sel::count_matches(*page, std::array<std::string, 1>{quoted[0]}), 1);
    // The second entry matches the paragraph on the page, so the lookup succeeds only if the
    // broken first entry does not end it.
    const std::array<std::string, 2> candidates = {quoted[1], "text=Photo named"};
    const auto match = sel::find_first_selector(*page, sel::ATTACHMENT_FILENAME_SELECTORS_NAME, candidates);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->selector, "text=Photo named");
}

// A closed page gives the same answers as a page without matches and raises no error, so callers
// cannot tell the two apart from the result.
TEST_F(SelectorLookupTest, ClosedPageAnswersAbsentAndZero) {
    page->close();
    EXPECT_FALSE(sel::find_first_selector(*page, "MESSAGE_INPUT_SELECTORS", sel::MESSAGE_INPUT_SELECTORS));
    EXPECT_EQ(sel::count_matches(*page, sel::USER_MESSAGE_SELECTORS), 0);
}

}  // namespace
