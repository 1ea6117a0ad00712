#include "browser_fixture.h"

#include "cdp/context.h"

using cdp_test::PageTest;

TEST_F(PageTest, EvaluateTakesJsonArgumentsAndGivesJsonResults)
{
    open("<p id=x>hello</p>");
    EXPECT_EQ(page->evaluate("(a) => a.n * 2", {{"n", 21}}), 42);
    EXPECT_EQ(page->evaluate("document.getElementById('x').textContent"), "hello");
    EXPECT_EQ(page->evaluate("async () => { await new Promise(r => setTimeout(r, 10)); return [1, 'two', null]; }"),
              cdp::Json::parse(R"([1, "two", null])"));
    EXPECT_TRUE(page->evaluate("() => undefined").is_null());
    // Text outside ASCII, surrogate pairs and escapes survive both ways.
    const std::string text = "얼굴 😀 \"quoted\" \\ tab\t";
    EXPECT_EQ(page->evaluate("(t) => t", text), text);
    EXPECT_EQ(page->evaluate("() => '얼굴 \\u{1F600}'"), "얼굴 😀");
    EXPECT_THROW(page->evaluate("() => { throw new Error('boom'); }"), cdp::Error);
}
