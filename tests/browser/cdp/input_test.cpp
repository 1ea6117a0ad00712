/*
 * Checks that clicks, typing, file selection and hovering through locators and the keyboard have
 * the effect on a page that a user's input would have. Each test opens a small document whose
 * inline handlers record what reached them in data attributes or global variables, then reads
 * those records back. Locator calls find their element by selector, while keyboard calls go to
 * whatever has the focus, so a test focuses an element or acts on it through a locator before it
 * uses the keyboard.
 */
#include "browser_fixture.h"

#include <QTemporaryDir>

#include <fstream>

using cdp_test::PageTest;

namespace {

// The style for #cover has no element yet; the test that needs an overlay inserts one. The 3000px
// block pushes #far out of the first view, and #b counts its clicks so that a doubled click would
// show as 2.
const char* const CLICK_PAGE = R"html(
  <style>#cover { position: fixed; inset: 0; background: rgba(0,0,0,.2); }</style>
  <button id=b onclick="this.dataset.clicks = (+(this.dataset.clicks || 0) + 1)">press</button>
  <button id=off disabled onclick="this.dataset.clicked = 1">off</button>
  <div style="height:3000px"></div>
  <button id=far onclick="this.dataset.clicked = 1">far below</button>
)html";

}  // namespace

TEST_F(PageTest, ClickLandsOnAVisibleButtonAndScrollsToAFarOne)
{
    open(CLICK_PAGE);
    page->locator("#b").click();
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicks"), "1");
    page->locator("#far").click();
    EXPECT_EQ(page->locator("#far").get_attribute("data-clicked"), "1");
    // The click on #far can only have landed if the page was scrolled down to it.
    EXPECT_GT(page->evaluate("scrollY").get<double>(), 0);
}

TEST_F(PageTest, CoveredOrDisabledButtonTimesOutAndForcedClickLands)
{
    open(CLICK_PAGE);
    // The overlay is fixed with inset 0, so it fills the viewport and lies over every button in
    // view.
    page->evaluate("() => document.body.insertAdjacentHTML('beforeend', '<div id=cover></div>')");
    try {
        page->locator("#b").click(2000);
        FAIL() << "the covered click should time out";
    } catch (const cdp::TimeoutError& timeout) {
        // The message must name what is in the way, here the element with the id cover.
        EXPECT_NE(std::string(timeout.what()).find("cover"), std::string::npos) << timeout.what();
    }
    // The attribute is missing until the first click, so nullopt means that no click came through.
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicks"), std::nullopt);
    // A forced click goes to the point: the overlay takes it, the button does not.
    page->locator("#b").click(1000, true);
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicks"), std::nullopt);
    page->evaluate("() => document.getElementById('cover').remove()");
    EXPECT_THROW(page->locator("#off").click(300), cdp::TimeoutError);
    // With the overlay gone the same forced click reaches the button. A count of 1 also shows that
    // neither earlier attempt arrived late.
    page->locator("#b").click(1000, true);
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicks"), "1");
}

TEST_F(PageTest, FillReplacesContentOfTextareaAndContenteditable)
{
    // Three kinds of field: a textarea, an editor with nested markup and a plain input. Each
    // starts with content, so text that was added and not replaced would show.
    open(R"(<textarea id=t>old text</textarea>
            <div id=editor contenteditable=true><p>old <b>rich</b> text</p></div>
            <input id=i value="x">)");
    page->evaluate("() => { window.inputs = 0; document.getElementById('t').addEventListener('input', () => inputs++); }");
    page->locator("#t").fill("새 프롬프트\nsecond line");
    EXPECT_EQ(page->locator("#t").input_value(), "새 프롬프트\nsecond line");
    EXPECT_GT(page->evaluate("inputs").get<int>(), 0);  // the page saw real input

    page->locator("#editor").fill("사람들의 얼굴을 바꿔 주세요");
    EXPECT_EQ(page->locator("#editor").inner_text(), "사람들의 얼굴을 바꿔 주세요");

    // Filling with an empty string must clear the field, not count as nothing to do.
    page->locator("#i").fill("");
    EXPECT_EQ(page->locator("#i").input_value(), "");
    // The page has no button, so the call must fail once its 300 ms are over.
    EXPECT_THROW(page->locator("button").fill("x", 300), cdp::Error);
}

TEST_F(PageTest, InsertTextKeepsLineBreaksAndKoreanText)
{
    open(R"(<textarea id=t></textarea><div id=editor contenteditable=true></div>)");
    page->locator("#t").insert_text("첫 줄\n둘째 줄");
    EXPECT_EQ(page->locator("#t").input_value(), "첫 줄\n둘째 줄");
    page->locator("#editor").insert_text("한국어 text");
    EXPECT_EQ(page->locator("#editor").inner_text(), "한국어 text");
    // The keyboard has no selector; the text lands in #editor because the insert before it left
    // the focus and the caret there.
    page->keyboard().insert_text(" 더");
    EXPECT_EQ(page->locator("#editor").inner_text(), "한국어 text 더");
}

TEST_F(PageTest, SelectAllThenBackspaceEmptiesAnEditor)
{
    open(R"(<textarea id=t>some old prompt</textarea><div id=editor contenteditable=true>rich old</div>)");
    for (const char* selector : {"#t", "#editor"}) {
        SCOPED_TRACE(selector);
        page->locator(selector).focus();
        page->keyboard().press("Control+A");
        page->keyboard().press("Backspace");
        EXPECT_EQ(page->locator(selector).evaluate("e => e.value ?? e.textContent"), "");
    }
    // The modifier is valid but the key name is not, and that must raise an error rather than send
    // nothing.
    EXPECT_THROW(page->keyboard().press("Control+NoSuchKey"), cdp::Error);
}

TEST_F(PageTest, TabUnderAnotherBrowsersWindowStaysVisibleFocusedAndTakesInput)
{
    // The user may put any window over the browser while a run goes on (here
    // another browser's, as on a shared test display); the driven tab must not
    // turn hidden or lose focus behind it.
    open(R"(<textarea id=t>old</textarea><button id=b onclick="this.dataset.clicked = 1">b</button>)");
    // Lives until the end of the test, so the other browser is there during all the input below.
    const test_support::TestBrowser cover;
    EXPECT_EQ(page->evaluate("[document.visibilityState, document.hasFocus()]"), cdp::Json::parse(R"(["visible", true])"));
    page->locator("#t").focus();
    // Selects "old" so that typing replaces it; without the selection the value would hold both
    // words.
    page->keyboard().press("Control+A");
    page->keyboard().type("new");
    page->locator("#b").click();
    EXPECT_EQ(page->locator("#t").input_value(), "new");
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicked"), "1");
}

TEST_F(PageTest, KeysReachThePageWithTheirNames)
{
    open(R"(<input id=i><script>window.keys = [];
            document.getElementById('i').addEventListener('keydown', e => keys.push(e.key));</script>)");
    page->locator("#i").press("Escape");
    page->locator("#i").press("Enter");
    // Typing goes to the input that the presses above left focused. The capital must arrive as the
    // key "B", with no separate entry for Shift in the list.
    page->keyboard().type("aB");
    EXPECT_EQ(page->evaluate("keys"), cdp::Json::parse(R"(["Escape", "Enter", "a", "B"])"));
    // Escape and Enter were recorded as keys but must leave no text in the field.
    EXPECT_EQ(page->locator("#i").input_value(), "aB");
}

TEST_F(PageTest, FileInputReceivesAFileAndFiresChange)
{
    // File inputs are often hidden behind a styled button, so setting files must work without the
    // element being visible.
    open(R"(<input id=f type=file style="display:none">
            <script>window.changes = [];
            document.getElementById('f').addEventListener('change', e => changes.push(e.target.files[0].name));
            </script>)");
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "사진 1.png";
    // The temporary stream is closed at the end of this statement, so all 9 bytes are on disk
    // before the browser reads the file.
    std::ofstream(file) << "png bytes";
    page->locator("#f").set_input_files({file});
    EXPECT_EQ(page->evaluate("changes"), cdp::Json::array({"사진 1.png"}));
    EXPECT_EQ(page->evaluate("document.getElementById('f').files[0].size"), 9);
    // Two ways to fail: a file that does not exist, and an element that is not a file input.
    EXPECT_THROW(page->locator("#f").set_input_files({folder.path().toStdString() + "/gone.png"}), cdp::Error);
    EXPECT_THROW(page->locator("body").set_input_files({file}, 300), cdp::Error);
}

TEST_F(PageTest, ElementScriptsAndDispatchedEvents)
{
    open(R"(<button id=b onclick="this.dataset.clicked = 'yes'">b</button>
            <input id=i onchange="this.dataset.changed = 'yes'">)");
    // The element is passed as the first argument and the caller's value as the second, so "b" and
    // "!" give "b!".
    EXPECT_EQ(page->locator("#b").evaluate("(e, suffix) => e.id + suffix", "!"), "b!");
    page->locator("#b").evaluate("e => e.click()");
    EXPECT_EQ(page->locator("#b").get_attribute("data-clicked"), "yes");
    page->locator("#i").dispatch_event("change");
    EXPECT_EQ(page->locator("#i").get_attribute("data-changed"), "yes");
    EXPECT_THROW(page->locator("#b").evaluate("e => e.nope()"), cdp::Error);
}

TEST_F(PageTest, HoverMovesThePointer)
{
    // The handler fires only when the pointer enters the box, so the attribute proves that a mouse
    // move arrived.
    open(R"(<div id=h style="width:100px;height:100px" onmouseenter="this.dataset.in = 1"></div>)");
    page->locator("#h").hover();
    EXPECT_EQ(page->locator("#h").get_attribute("data-in"), "1");
}
