// Every call is bounded by its caller's time-out and its page's stop test,
// input events and waits included.

#include <QTimer>
#include <thread>

#include "browser_fixture.h"
#include "cdp/context.h"

using cdp_test::PageTest;

TEST_F(PageTest, ClickIsBoundedByItsTimeOutWhileAHandlerBlocksThePage) {
    // The handler spins for 4000 ms and the click may take 300, so the error has to come while the
    // page is still unable to answer.
    open(
        "<button id=b onmousedown=\"const end = Date.now() + 4000; while (Date.now() < end) "
        "{}\">busy</button>");
    EXPECT_THROW(page->locator("#b").click(300), cdp::TimeoutError);
}

TEST_F(PageTest, StopTestEndsEveryKindOfWaitEarly) {
    open("<p>waiting</p>");
    bool stop = false;
    // Captures a local by reference, so the test has to be taken off the page again before this
    // function returns.
    page->set_stop_test([&] { return stop; });
    // The timer fires from the event loop that runs during the wait, so the flag turns while the
    // call is still blocked.
    QTimer::singleShot(100, [&] { stop = true; });
    EXPECT_THROW(page->wait_for_timeout(60000), cdp::StoppedError);
    // The flag is still set from the wait before, so the click starts with a stop already
    // requested; it is cleared afterwards so that evaluate is interrupted midway.
    EXPECT_THROW(page->locator("#never").click(60000), cdp::StoppedError);
    stop = false;
    QTimer::singleShot(100, [&] { stop = true; });
    EXPECT_THROW(page->evaluate("() => new Promise(() => {})", nullptr, 60000), cdp::StoppedError);

    page->set_stop_test({});
    EXPECT_EQ(page->evaluate("1 + 1"), 2);
}

TEST_F(PageTest, ContextDefaultTimeOutBoundsCallsGivenNone) {
    open("<p>short</p>");
    const auto context = page->context();
    context->set_default_timeout(300);
    // The page follows its context's new value, although SetUp had given it 10000 ms.
    EXPECT_EQ(page->default_timeout(), 300);
    EXPECT_THROW(page->locator("#missing").text_content(), cdp::TimeoutError);
    EXPECT_THROW(page->evaluate("() => new Promise(() => {})"), cdp::TimeoutError);
    // Puts the usual limit back so that 300 ms does not stay behind in the context.
    context->set_default_timeout(cdp::Page::DEFAULT_TIMEOUT_MS);
}

TEST_F(PageTest, CallFromAnotherThreadFailsClearlyAndThePageStaysUsable) {
    open("<p id=p>owned</p>");
    std::string failure;
    std::thread([&] {
        try {
            page->evaluate("1");
        } catch (const cdp::Error& error) {
            failure = error.what();
        }
    }).join();
    EXPECT_NE(failure.find("thread that does not own"), std::string::npos) << failure;
    // The refused call must leave the page working for the thread that owns it.
    EXPECT_EQ(page->locator("#p").inner_text(), "owned");
}
