/*
 * Checks how page locators turn selectors into elements, using small HTML pages opened in a
 * browser tab. A test loads its markup with open, builds locators from page, and then reads
 * counts, attributes, text or geometry through them. A locator keeps the selector and not the
 * element, so it can be made before the document changes and still be used afterwards. The first
 * four tests share one catalogue page whose counts depend on its exact markup, while the later
 * ones open pages of their own for form state, boxes, late elements, navigation and shadow trees.
 */
#include "browser_fixture.h"

using cdp_test::PageTest;

namespace {

// The counts in the tests below rest on this markup, so a new button or a repeated word can break
// them. The first button.send sits in a display:none block on purpose, and #spaced splits its
// sentence over nested tags, a line break and runs of spaces.
const char* const CATALOGUE_PAGE = R"(
  <div id=hidden-first style="display:none"><button class=send>Send</button></div>
  <div><button class=send id=visible-send>Send</button></div>
  <p id=spaced>Create   an
     <b>image</b>   of <i>a   cat</i></p>
  <section id=menu><button id=dl><span>Download</span> <em>다운로드</em></button>
    <button id=plain>Other</button></section>
  <button id=icon><svg width=10 height=10></svg></button>
  <button id=noicon>no icon</button>
  <span data-testid=x aria-label="photo one.png">attached</span>
  <span data-testid=y aria-label="it's.png">apostrophe</span>
)";

}  // namespace

TEST_F(PageTest, SelectorFormsMatchWhatTheCatalogueExpects) {
    open(CATALOGUE_PAGE);
    struct Case {
        const char* selector;
        int count;
        const char* first_id;
    };
    const Case cases[] = {
        {"button.send", 2, ""},
        {"text=create an image of a cat", 1, "spaced"},  // nested markup, odd white space, any case
        {"text=DOWNLOAD", 1, ""},                        // the innermost element wins
        {"button:has-text('download')", 1, "dl"},        // text of descendants, any case
        {"button:has-text('다운로드')", 1, "dl"},
        {"section:has-text('other') button:has-text('other')", 1, "plain"},
        {"button:has(svg)", 1, "icon"},
        {"[aria-label*='one.png']", 1, ""},
        {"[data-testid^='x']", 1, ""},
        {"text=nothing like this", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const cdp::Locator locator = page->locator(c.selector);
        EXPECT_EQ(locator.count(), c.count);
        // An empty first_id skips the id check. It marks a first match without an id, such as the
        // hidden Send button, and the selector with no match, where there is no element to read
        // from.
        if (*c.first_id != '\0') {
            EXPECT_EQ(locator.first().get_attribute("id"), c.first_id);
        }
    }
    // The button around the span contains the same word, but the match is the span. The span has
    // no id, so the table cannot show this and the tag name is compared instead.
    EXPECT_EQ(page->locator("text=download").first().evaluate("e => e.tagName"), "SPAN");
}

TEST_F(PageTest, FirstMatchIsTestedNotTheFirstVisibleOne) {
    open(CATALOGUE_PAGE);
    const cdp::Locator sends = page->locator("button.send");
    EXPECT_FALSE(sends.first().is_visible());
    EXPECT_TRUE(sends.nth(1).is_visible());
    EXPECT_TRUE(sends.last().is_visible());
    // Only two elements match, so index 5 is out of range. Visibility then reads false at once
    // instead of throwing, as it does for a selector with no match.
    EXPECT_FALSE(sends.nth(5).is_visible());
    EXPECT_FALSE(page->locator("#missing").is_visible());
}

TEST_F(PageTest, InvalidSelectorFailsTheCallOnly) {
    open(CATALOGUE_PAGE);
    // A file name with an apostrophe, placed between single quotes unescaped.
    const cdp::Locator broken = page->locator("[aria-label*='it's.png']");
    // The quote in it's closes the string early and leaves the rest as broken CSS. The error
    // appears when the locator is used, not when it is made.
    EXPECT_THROW(broken.count(), cdp::Error);
    EXPECT_THROW(broken.first().is_visible(), cdp::Error);
    EXPECT_THROW(broken.get_attribute("id", 5000), cdp::Error);  // at once, no waiting for an element
    EXPECT_THROW(page->locator("xpath=((").count(), cdp::Error);
    // The same page still answers a valid selector after the failed calls, and finds the very
    // element whose label has the apostrophe.
    EXPECT_EQ(page->locator("[data-testid=y]").count(), 1);
}

TEST_F(PageTest, ChainedAndParentSteps) {
    open(CATALOGUE_PAGE);
    const cdp::Locator section = page->locator("#dl").locator("xpath=..");
    EXPECT_EQ(section.get_attribute("id"), "menu");
    // The page has six buttons, but a chained step searches only below its parent, so the section
    // yields dl and plain.
    EXPECT_EQ(section.locator("button").count(), 2);
    EXPECT_EQ(page->locator("#menu >> text=other").count(), 1);
    // The text matches the em element, so one step up is the button that holds it.
    EXPECT_EQ(page->locator("text=다운로드").locator("xpath=..").get_attribute("id"), "dl");
}

TEST_F(PageTest, ElementReadsTellAbsentFromEmpty) {
    open(R"(<input id=i value="typed" data-empty="" disabled>
            <textarea id=t>text area</textarea>
            <div id=d style="position:absolute;left:10px;top:20px;width:30px;height:40px">
              Visible <span style="display:none">hidden</span></div>)");
    const cdp::Locator input = page->locator("#i");
    // An attribute that is present but empty gives an optional holding "", while a missing one
    // gives nullopt. Comparing with a plain false value would mix up the two.
    EXPECT_EQ(input.get_attribute("data-empty"), std::optional<std::string>(""));
    EXPECT_EQ(input.get_attribute("data-absent"), std::nullopt);
    EXPECT_EQ(input.input_value(), "typed");
    EXPECT_FALSE(input.is_enabled());
    EXPECT_TRUE(page->locator("#t").is_enabled());
    EXPECT_EQ(page->locator("#t").input_value(), "text area");
    // The rendered text leaves out the display:none span, whereas text_content on the next line
    // includes it.
    EXPECT_EQ(page->locator("#d").inner_text(), "Visible");
    EXPECT_NE(page->locator("#d").text_content().find("hidden"), std::string::npos);
    const auto box = page->locator("#d").bounding_box();
    ASSERT_TRUE(box.has_value());
    EXPECT_DOUBLE_EQ(box->x, 10);
    EXPECT_DOUBLE_EQ(box->y, 20);
    EXPECT_DOUBLE_EQ(box->width, 30);
    EXPECT_DOUBLE_EQ(box->height, 40);
    EXPECT_EQ(page->locator("#d span").bounding_box(), std::nullopt);
    // A missing element is not the same as a missing attribute: the read waits 200 ms for the
    // element and then throws, where an absent attribute returned nullopt.
    EXPECT_THROW(page->locator("#missing").get_attribute("id", 200), cdp::TimeoutError);
}

TEST_F(PageTest, LocatorResolvesAgainOnEveryCall) {
    open(R"(<div id=host><button id=b data-v=old>old</button></div>)");
    const cdp::Locator button = page->locator("#host button");
    EXPECT_EQ(button.get_attribute("data-v"), "old");
    // Replacing innerHTML discards the old button, so the reads below can give "new" only if the
    // locator runs its selector again.
    page->evaluate(
        "() => { document.getElementById('host').innerHTML = '<button data-v=new>new</button>'; }");
    EXPECT_EQ(button.get_attribute("data-v"), "new");
    EXPECT_EQ(button.inner_text(), "new");
}

TEST_F(PageTest, LocatorsWorkAgainAfterANavigation) {
    open("<p class=a>one</p>");
    const cdp::Locator paragraphs = page->locator("p.a");
    EXPECT_EQ(paragraphs.count(), 1);
    server().add_html("/second.html", "<p class=a>x</p><p class=a>y</p>");
    page->goto_url(server().url("/second.html"));
    EXPECT_EQ(paragraphs.count(), 2);
    // Only the fragment differs from the current address, so the browser stays in the same
    // document. The call must still return, and the two paragraphs are still found.
    page->goto_url(server().url("/second.html#part"));
    EXPECT_EQ(page->url(), server().url("/second.html#part"));
    EXPECT_EQ(paragraphs.count(), 2);
}

TEST_F(PageTest, WaitingReadSeesAnElementThatAppearsLater) {
    open("<p>early</p>");
    EXPECT_EQ(page->locator("#late").count(), 0);
    // Started only now, so that a slow machine cannot add it before the count.
    page->evaluate(
        "() => { setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<b id=late>here</b>'), "
        "150); }");
    EXPECT_EQ(page->locator("#late").inner_text(5000), "here");
}

TEST_F(PageTest, SelectorsEnterOpenShadowRootsAndIgnoreZeroWidthCharacters) {
    open(R"(<div id=host></div>
            <button id=zw>Down&#x200B;load</button><button id=bom>Sh&#xFEFF;are image</button>
            <script>
              const root = document.getElementById('host').attachShadow({ mode: 'open' });
              root.innerHTML = '<div><button class=share data-x=1><span>Share</span> link</button></div><div class=nest></div>';
              const inner = root.querySelector('.nest').attachShadow({ mode: 'open' });
              inner.innerHTML = '<button id=deep>Deep one</button>';
            </script>)");
    struct Case {
        const char* selector;
        int count;
        const char* first_tag_and_text;
    };
    // "text=share" gives 2: the span inside the shadow tree, which wins over the button around it,
    // and the button whose word is split by U+FEFF. "#host button[data-x]" gives 0 because one CSS
    // selector stops at the shadow boundary, while ">>" starts a second search that enters the
    // root of #host.
    const Case cases[] = {
        {"text=share link", 1, "BUTTON:Share link"},  // the button inside the shadow tree, not its host
        {"text=share", 2, "SPAN:Share"},
        {"button.share", 1, "BUTTON:Share link"},
        {"#host button[data-x]", 0, ""},  // a selector does not cross the boundary within itself
        {"#host >> button[data-x]", 1, "BUTTON:Share link"},
        {"button:has-text('deep one')", 1, "BUTTON:Deep one"},  // nested shadow trees
        {"text=download", 1, "BUTTON:Down\u200Bload"},
        {"button:has-text('download')", 1, "BUTTON:Down\u200Bload"},
        {"text=\"Share image\"", 1, "BUTTON:Sh\uFEFFare image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const cdp::Locator locator = page->locator(c.selector);
        EXPECT_EQ(locator.count(), c.count);
        if (c.count > 0) {
            // textContent keeps the zero-width characters, so the expected strings contain them
            // although the selectors that found the elements do not.
            EXPECT_EQ(locator.first().evaluate("e => e.tagName + ':' + e.textContent"), c.first_tag_and_text);
        }
    }
    page->locator("text=share link").click();
}
