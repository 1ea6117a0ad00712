#include "browser_fixture.h"
#include "cdp/context.h"

using cdp_test::PageTest;

TEST_F(PageTest, EvaluateTakesJsonArgumentsAndGivesJsonResults) {
    open("<p id=x>hello</p>");
    EXPECT_EQ(page->evaluate("(a) => a.n * 2", {{"n", 21}}), 42);
    EXPECT_EQ(page->evaluate("document.getElementById('x').textContent"), "hello");
    EXPECT_EQ(
        page->evaluate("async () => { await new Promise(r => setTimeout(r, 10)); return [1, 'two', null]; }"),
        cdp::Json::parse(R"([1, "two", null])"));
    EXPECT_TRUE(page->evaluate("() => undefined").is_null());
    // Text outside ASCII, surrogate pairs and escapes survive both ways.
    const std::string text = "얼굴 😀 \"quoted\" \\ tab\t";
    EXPECT_EQ(page->evaluate("(t) => t", text), text);
    EXPECT_EQ(page->evaluate("() => '얼굴 \\u{1F600}'"), "얼굴 😀");
    EXPECT_THROW(page->evaluate("() => { throw new Error('boom'); }"), cdp::Error);
}

TEST_F(PageTest, TextCutInsideASurrogatePairComesBackWithAReplacementCharacter) {
    open("<p id=p></p>");
    // Chromium sends the lone half as an escape that strict JSON rejects; the
    // short time-outs make a lost reply fail fast.
    EXPECT_EQ(page->evaluate("'cut 😀'.slice(0, 5)", nullptr, 5000), "cut \xEF\xBF\xBD");
    page->evaluate("() => { document.getElementById('p').textContent = '😀'.slice(0, 1) + 'x'; }");
    EXPECT_EQ(page->locator("#p").text_content(5000), "\xEF\xBF\xBDx");
}

TEST_F(PageTest, LocatorEvaluateRunsACallersFunctionOnlyOnce) {
    server().add_html("/next.html", "<p>next</p>");
    open("<p id=p>first</p>");
    const std::string navigating =
        "(element) => { sessionStorage.runs = String(+(sessionStorage.runs || 0) + 1);"
        " location.href = '/next.html'; return new Promise(() => {}); }";
    EXPECT_THROW(page->locator("#p").evaluate(navigating, nullptr, 5000), cdp::ContextDestroyedError);
    page->wait_for_load_state("load");
    EXPECT_EQ(page->evaluate("() => sessionStorage.runs"), "1");
    // The driver's own reads still carry on over the navigation.
    EXPECT_EQ(page->locator("p").inner_text(), "next");
}
