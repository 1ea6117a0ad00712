/*
 * Exercises a real browser tab through what reaches the driver unasked: dialogs, navigation and
 * load events, bindings, downloads, crashes, closed tabs and new ones, and also checks
 * screenshots, document content and the driver's bookkeeping. A test registers its handler first,
 * then causes the event, and the handler writes into locals it captures by reference. Handlers run
 * while the driver waits, so tests with late events call wait_for_timeout(25) in a loop of at most
 * 400 turns, about ten seconds, and assert afterwards. Pages come from the server that the whole
 * executable shares, while the tab is new for each test.
 */
#include <QImage>
#include <fstream>
#include <sstream>

#include "browser_fixture.h"
#include "cdp/context.h"
#include "cdp/dialog.h"
#include "cdp/download.h"
#include "cdp/internal.h"
#include "cdp/session.h"

using cdp_test::PageTest;

TEST_F(PageTest, AlertIsDismissedByAHandlerWithoutBlocking) {
    open("<button id=b onclick=\"alert('hello there'); this.dataset.after = 1\">b</button>");
    std::vector<std::string> seen;
    // alert() and confirm() hold up the page's script until they are answered, so the click and
    // the evaluate below can finish only because this handler runs inside those calls and
    // dismisses the dialog.
    const cdp::HandlerId id = page->on_dialog([&](const std::shared_ptr<cdp::Dialog>& dialog) {
        seen.push_back(dialog->type() + ":" + dialog->message());
        dialog->dismiss();
    });
    page->locator("#b").click();
    // The onclick script writes data-after once alert() has returned, so the value 1 shows that
    // the script resumed after the dismissal.
    EXPECT_EQ(page->locator("#b").get_attribute("data-after"), "1");
    EXPECT_EQ(page->evaluate("() => confirm('sure?')"), false);
    EXPECT_EQ(seen, (std::vector<std::string>{"alert:hello there", "confirm:sure?"}));
    page->remove_listener(id);
    // Without handlers a dialog is dismissed for us.
    EXPECT_EQ(page->evaluate("() => confirm('again?')"), false);
    // Still the two earlier dialogs: the removed handler did not see the third one, although that
    // dialog was answered.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(PageTest, PageEventsReportLoadsAndMainFrameNavigations) {
    std::vector<std::string> events;
    page->on_domcontentloaded([&] { events.push_back("domcontentloaded"); });
    page->on_load([&] { events.push_back("load"); });
    // The prefix tells the two frames apart, since the page and its iframe both report through
    // this one handler.
    page->on_framenavigated([&](const cdp::FrameNavigation& navigation) {
        events.push_back(std::string(navigation.is_main_frame ? "main:" : "sub:") + navigation.url);
    });
    // The route has to exist before open(), because the iframe requests it while the page is being
    // parsed.
    server().add_html("/frame.html", "<p>inner</p>");
    open("<iframe src=/frame.html></iframe>");
    // Handlers run where no call waits: in the page's idle wait.
    for (int i = 0; i < 400 && std::find(events.begin(), events.end(), "load") == events.end(); ++i)
        page->wait_for_timeout(25);
    const std::string main_url = page->url();
    EXPECT_NE(std::find(events.begin(), events.end(), "main:" + main_url), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "sub:" + server().url("/frame.html")), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "domcontentloaded"), events.end());
    // A document's load event waits for its iframes, so the sub-frame's navigation must already be
    // in the list when load arrives.
    EXPECT_EQ(events.back(), "load");
    // Both states were reached long ago; the waits must return for a state already passed instead
    // of waiting for another event.
    page->wait_for_load_state("domcontentloaded");
    page->wait_for_load_state("load");
}

TEST_F(PageTest, BindingReachesItsHandlerFromTheDriversWorldOnlyAndEndsAConditionalWait) {
    open("<p id=p>text</p>");
    std::vector<std::string> payloads;
    page->on_binding("__reportChange", [&](const std::string& payload) { payloads.push_back(payload); });
    // The page's own scripts do not see the binding.
    EXPECT_EQ(page->evaluate("() => typeof window.__reportChange"), "undefined");
    // The function returns 1 at once and calls the binding 150 ms later, so the payload arrives
    // during the conditional wait and not during the evaluate call.
    const std::string report =
        "(element, text) => { setTimeout(() => window.__reportChange(text), 150); return 1; }";
    page->locator("#p").evaluate(report, "first");
    // The 20 seconds are a ceiling: the wait returns true as soon as the handler has stored a
    // payload.
    EXPECT_TRUE(page->wait_for_timeout(20000, [&] { return !payloads.empty(); }));
    EXPECT_EQ(payloads, std::vector<std::string>{"first"});
    // A later document's world has it too; a wait whose condition never holds runs to its end.
    open("<p id=p>again</p>");
    page->locator("#p").evaluate(report, "second");
    EXPECT_TRUE(page->wait_for_timeout(20000, [&] { return payloads.size() == 2; }));
    EXPECT_EQ(payloads.back(), "second");
    // False is the result when the time runs out with the condition unmet; it is not an exception.
    EXPECT_FALSE(page->wait_for_timeout(100, [] { return false; }));
}

TEST_F(PageTest, DownloadsThroughLinkAndContentDisposition) {
    // The bytes include a non-ASCII byte, CR LF and 0x1A, so a text conversion anywhere on the way
    // would change the content or the size compared below.
    const std::string png_bytes = "\x89PNG\r\n\x1a\nnot really";
    server().add("/file.bin", {200, "application/octet-stream", png_bytes, {}});
    server().add("/attachment", {200,
                                 "image/png",
                                 png_bytes,
                                 {{"Content-Disposition", "attachment; filename=\"result image.png\""}}});
    open("<a id=link href=/file.bin download=\"생성 이미지.png\">link</a><a id=cd href=/attachment>cd</a>");
    QTemporaryDir target;
    struct Case {
        const char* selector;
        const char* name;
    };
    // The first name comes from the link's download attribute and the second from the response
    // header; between them they cover non-ASCII letters and a space.
    for (const Case c : {Case{"#link", "생성 이미지.png"}, Case{"#cd", "result image.png"}}) {
        SCOPED_TRACE(c.selector);
        // Created before the click, so a download that starts at once is still caught; value()
        // then waits for it.
        cdp::DownloadExpectation expectation = page->expect_download(10000);
        page->locator(c.selector).click();
        const std::shared_ptr<cdp::Download> download = expectation.value();
        EXPECT_EQ(download->suggested_filename(), c.name);
        EXPECT_EQ(download->failure(), std::nullopt);
        const auto local = download->path();
        ASSERT_TRUE(local.has_value());
        std::ifstream in(*local, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png_bytes);
        const std::filesystem::path copy = std::filesystem::path(target.path().toStdString()) / c.name;
        download->save_as(copy);
        EXPECT_EQ(std::filesystem::file_size(copy), png_bytes.size());
    }
    // No click follows, so value() has nothing to return and must throw after 200 ms.
    cdp::DownloadExpectation none = page->expect_download(200);
    EXPECT_THROW(none.value(), cdp::TimeoutError);
}

TEST_F(PageTest, FullPageScreenshotCoversThePageTallerThanTheViewport) {
    open("<div style='height:2500px;background:linear-gradient(red, blue)'></div>");
    const std::string viewport_png = page->screenshot(false);
    const std::string full_png = page->screenshot(true);
    const QImage viewport = QImage::fromData(reinterpret_cast<const uchar*>(viewport_png.data()),
                                             static_cast<int>(viewport_png.size()), "PNG");
    const QImage full = QImage::fromData(reinterpret_cast<const uchar*>(full_png.data()),
                                         static_cast<int>(full_png.size()), "PNG");
    ASSERT_FALSE(viewport.isNull());
    ASSERT_FALSE(full.isNull());
    // The div alone is 2500 pixels high, so the full image must reach at least that, while the
    // viewport image stays below 2000; a full shot that ignored the rest of the page would fail
    // here.
    EXPECT_GE(full.height(), 2500);
    EXPECT_LT(viewport.height(), 2000);
    // Taking the full image must leave the page's scroll position where it was.
    EXPECT_EQ(page->evaluate("scrollY"), 0);
}

TEST_F(PageTest, ContentIsTheCurrentDocument) {
    open("<p id=p>static</p>");
    page->evaluate("() => document.getElementById('p').textContent = '바뀐 내용'");
    const std::string html = page->content();
    // rfind with position 0 tests for a prefix. The page was served with a lower-case doctype and
    // an unquoted id, so the expected spellings show that content() serialises the live document
    // and does not return the served text.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 40);
    EXPECT_NE(html.find("<p id=\"p\">바뀐 내용</p>"), std::string::npos);

    // The page's own replacements of the serializers do not reach the driver's world.
    page->evaluate(
        "() => { XMLSerializer.prototype.serializeToString = () => 'spoofed doctype';"
        " Object.defineProperty(Element.prototype, 'outerHTML', { get: () => 'spoofed' }); }");
    EXPECT_EQ(page->content(), html);
}

TEST_F(PageTest, CrashedPageReportsAndFailsEveryCallAtOnce) {
    open("<p>about to crash</p>");
    int crashes = 0;
    page->on_crash([&] { ++crashes; });
    try {
        // The command kills the process that would answer it, hence the short limit of its own and
        // the catch for either outcome.
        page->session().send("Page.crash", cdp::Json::object(), 2000);
    } catch (const cdp::Error&) {
        // The renderer may die before it answers.
    }
    // Pumps until the crash is reported; the wait itself throws once the tab counts as closed,
    // which must not end the test before the assertions.
    for (int i = 0; i < 400 && crashes == 0; ++i) {
        try {
            page->wait_for_timeout(25);
        } catch (const cdp::TargetClosedError&) {
            // Expected once the crash has been seen.
        }
    }
    EXPECT_EQ(crashes, 1);
    EXPECT_TRUE(page->is_closed());
    EXPECT_THROW(page->evaluate("1"), cdp::TargetClosedError);
    EXPECT_THROW(page->locator("p").count(), cdp::TargetClosedError);
}

TEST_F(PageTest, ClosedTabFailsCallsAndLeavesTheContextsPages) {
    open("<p>bye</p>");
    int closes = 0;
    page->on_close([&] { ++closes; });
    const auto context = page->context();
    page->close();
    // Checked with no pumping in between: the close handler must have run by the time close()
    // returns.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(page->is_closed());
    EXPECT_THROW(page->goto_url(server().url("/x")), cdp::TargetClosedError);
    EXPECT_THROW(page->locator("p").is_visible(), cdp::TargetClosedError);
    for (const auto& open_page : context->pages()) EXPECT_NE(open_page, page);
}

TEST_F(PageTest, NewTabOpenedByThePageRaisesTheContextsPageEventOnceItHasItsAddress) {
    server().add_html("/popup.html", "<p id=popup>popup</p>");
    struct Case {
        const char* opener;
        const char* expected_path;  // nullptr: the blank page
    };
    const Case cases[] = {
        {"<a id=a href=/popup.html target=_blank>open</a>", "/popup.html"},
        {"<button id=a onclick=\"window.open('/popup.html')\">open</button>", "/popup.html"},
        {"<button id=a onclick=\"window.open()\">open</button>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        open(c.opener);
        const auto context = page->context();
        std::shared_ptr<cdp::Page> opened;
        // Recorded inside the handler, because reading the address later would hide a tab that was
        // announced before it had one.
        std::string url_when_announced;
        const cdp::HandlerId id = context->on_page([&](const std::shared_ptr<cdp::Page>& new_page) {
            opened = new_page;
            url_when_announced = new_page->url();
        });
        page->locator("#a").click();
        for (int i = 0; i < 400 && !opened; ++i) page->wait_for_timeout(25);
        // The handler refers to locals of this turn of the loop, so it must be gone before they
        // are, and before the next case opens its own tab.
        context->remove_listener(id);
        ASSERT_TRUE(opened);
        opened->wait_for_load_state("load");
        if (c.expected_path) {
            EXPECT_EQ(url_when_announced, server().url(c.expected_path));
            EXPECT_EQ(opened->url(), server().url(c.expected_path));
            EXPECT_EQ(opened->locator("#popup").inner_text(), "popup");
        } else {
            EXPECT_EQ(opened->url(), "about:blank");
        }
        opened->close();
    }
}

TEST_F(PageTest, NavigationFailuresAreErrors) {
    // Nothing is expected to listen on port 1, so the connection is refused and the failed
    // navigation must surface as an exception.
    EXPECT_THROW(page->goto_url("http://127.0.0.1:1/"), cdp::Error);
    server().add("/slow-never.html", {200, "text/html", "<p>x</p>", {}});
    EXPECT_THROW(page->wait_for_load_state("nonsense"), cdp::Error);
}

TEST_F(PageTest, NavigationReplacedByAClientSideRedirectIsFollowed) {
    server().add_html("/redirected.html", "<p id=p>arrived</p>");
    server().add_html("/redirecting.html",
                      "<script>location.replace('/redirected.html')</script><p>leaving</p>");
    // The first document replaces itself while it is still loading, so the navigation that
    // goto_url started is abandoned; the call must carry on to the second document and not report
    // a failure.
    page->goto_url(server().url("/redirecting.html"), "load", 5000);
    EXPECT_EQ(page->url(), server().url("/redirected.html"));
    EXPECT_EQ(page->locator("#p").inner_text(), "arrived");
}

TEST_F(PageTest, TabsAndWorkersThatEndLeaveNoTraceInTheDriversTables) {
    open("<p>base</p>");
    cdp::Browser::Impl& browser = page->context()->browser()->impl();
    const auto sizes = [&] {
        const auto now = browser.table_sizes();
        return std::vector<std::size_t>{now.connection.pending_calls,
                                        now.connection.gone_sessions,
                                        now.connection.handlers,
                                        now.pages,
                                        now.context_pages,
                                        now.downloads,
                                        now.pending_targets};
    };
    // The baseline includes this test's own tab, so the comparison below is about what the 50
    // further tabs leave behind.
    const std::vector<std::size_t> before = sizes();
    server().add("/worker.js",
                 {200, "text/javascript", "onconnect = (e) => e.ports[0].postMessage('hi');", {}});
    server().add_html("/worker.html",
                      "<script>new SharedWorker('/worker.js?' + location.hash.slice(1));</script>");
    // Tabs 0, 5, 10 and so on up to 45 load the worker page. The number after the hash becomes the
    // worker script's query, so these ten tabs start ten distinct shared workers instead of
    // joining one.
    for (int i = 0; i < 50; ++i) {
        const auto tab = page->context()->new_page();
        if (i % 5 == 0) tab->goto_url(server().url("/worker.html#" + std::to_string(i)));
        tab->close();
    }
    std::vector<std::size_t> after = sizes();
    // Notices about ended tabs and workers may arrive after close() has returned, so the tables
    // get time to shrink back to the baseline.
    for (int i = 0; i < 400 && after != before; ++i) {
        page->wait_for_timeout(25);
        after = sizes();
    }
    EXPECT_EQ(after, before);
}
