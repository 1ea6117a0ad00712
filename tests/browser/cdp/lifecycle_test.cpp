// Whole-browser behaviour: attaching, closing, a killed process, the profile.
// Each test starts its own browser.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <fstream>

#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "path_text/path_text.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace {

// Gives each test its own profile folder, download folder and web server. GoogleTest builds a new
// fixture for every test, so no profile is shared between tests, while a test that launches twice
// on _profile finds the same data again. Browsers held in a test's locals are released before
// these members are destroyed.
class LifecycleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test_support::ensure_application(); }

    /// Starts a Chromium of our own on a browser-chosen port, as another program would.
    std::string start_external_browser(QProcess& process) {
        // Port 0 lets the browser pick a free port, so runs side by side do not collide. The
        // chosen port is then read from a file in the profile folder.
        QStringList args{"--user-data-dir=" + _profile.path(), "--remote-debugging-port=0",
                         "--window-size=800,600"};
        for (const std::string& arg : test_support::closed_network_args())
            args << QString::fromStdString(arg);
        if (test_support::headless()) args << "--headless";
        args << "about:blank";
        // The output is thrown away, so the browser does not write into the test's log.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QString::fromStdString(test_support::chromium_executable().string()), args);
        EXPECT_TRUE(process.waitForStarted());
        // The browser creates the file before it writes the port into it.
        const QString port_file = QDir(_profile.path()).filePath("DevToolsActivePort");
        const QDeadlineTimer deadline(30000);
        int port = 0;
        // Ends when a port has been read, after 30 seconds, or as soon as the browser is no longer
        // running.
        while (port <= 0 && !deadline.hasExpired() && process.state() == QProcess::Running) {
            QFile file(port_file);
            // An empty first line converts to 0, which counts as not ready, and the file is opened
            // afresh in the next round.
            if (file.open(QIODevice::ReadOnly)) port = file.readLine().trimmed().toInt();
            // Serves as a pause of up to 25 ms that ends early if the browser exits.
            if (port <= 0) process.waitForFinished(25);
        }
        // A function that returns a value cannot use the ASSERT macros, so a failure is recorded
        // here and the caller goes on with port 0 in the address.
        EXPECT_GT(port, 0) << "no debugging port from the browser";
        return "http://127.0.0.1:" + std::to_string(port);
    }

    // Lets events be delivered until done() holds, for 400 rounds of 25 ms at most. It does not
    // report running out of time, so callers check the result themselves.
    static void pump_until(const std::shared_ptr<cdp::Page>& page, const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            try {
                page->wait_for_timeout(25);
            } catch (const cdp::TargetClosedError&) {
                // Waiting on an ended page throws, perhaps at once, so Qt's own events are run
                // instead; otherwise the rounds could be used up before the awaited event arrives.
                test_support::pump_events(25);
            }
        }
    }

    QTemporaryDir _profile;
    QTemporaryDir _downloads;
    test_support::HttpServer _server;
};

TEST_F(LifecycleTest, ConnectOverCdpSeesTheDefaultContextAndItsTabs) {
    QProcess process;
    const std::string endpoint = start_external_browser(process);
    {
        const std::shared_ptr<cdp::Browser> browser = cdp::connect_over_cdp(endpoint, 30000);
        EXPECT_NE(browser->version().find("Chrome/"), std::string::npos);
        ASSERT_FALSE(browser->contexts().empty());
        const auto context = browser->contexts().front();
        // The one tab is the about:blank given on the command line. The test stops here if the
        // count differs, since front() is used below.
        ASSERT_EQ(context->pages().size(), 1u);
        // A browser that was attached to and not launched has no process id to offer.
        EXPECT_FALSE(browser->process_id().has_value());
        _server.add_html("/a.html", "<title>attached</title>");
        context->pages().front()->goto_url(_server.url("/a.html"));
        EXPECT_EQ(context->pages().front()->title(), "attached");
        int disconnects = 0;
        browser->on_disconnected([&] { ++disconnects; });
        browser->disconnect();
        // The handler must have run by the time disconnect() returns, as nothing pumps events in
        // between.
        EXPECT_EQ(disconnects, 1);
        EXPECT_FALSE(browser->is_connected());
        // The context object is still held, but without a connection its calls must fail.
        EXPECT_THROW(context->new_page(), cdp::TargetClosedError);
    }
    // A disconnect leaves the browser running; a second attach sees the same tab.
    EXPECT_EQ(process.state(), QProcess::Running);
    const std::shared_ptr<cdp::Browser> again = cdp::connect_over_cdp(endpoint, 30000);
    ASSERT_EQ(again->contexts().front()->pages().size(), 1u);
    EXPECT_EQ(again->contexts().front()->pages().front()->url(), _server.url("/a.html"));
    // Unlike disconnect(), close() ends the browser itself, even one that this client did not
    // start; the process exit below confirms it.
    again->close();
    EXPECT_TRUE(process.waitForFinished(30000));
}

TEST_F(LifecycleTest, ConnectToANonBrowserFailsClearly) {
    // The test's own web server answers HTTP but is no debugging endpoint, while the second
    // address is not even a URL. Both must end in a cdp::Error.
    EXPECT_THROW(cdp::connect_over_cdp(_server.url(""), 3000), cdp::Error);
    EXPECT_THROW(cdp::connect_over_cdp("not a url", 3000), cdp::Error);
}

TEST_F(LifecycleTest, KilledBrowserDisconnectsAndFailsCallsAtOnce) {
    auto context = cdp::launch_persistent_context(
        _profile.path().toStdString(), test_support::launch_options(_downloads.path().toStdString()));
    const std::shared_ptr<cdp::Browser> browser = context->browser();
    ASSERT_TRUE(browser->process_id().has_value());
    // Page, context and browser are all held here, so each can be asked about its state after the
    // process is gone.
    const auto page = context->pages().front();
    int disconnects = 0, context_closes = 0, page_closes = 0;
    browser->on_disconnected([&] { ++disconnects; });
    context->on_close([&] { ++context_closes; });
    page->on_close([&] { ++page_closes; });

    const auto pid = static_cast<pid_t>(*browser->process_id());
    // The timer can fire only if the blocked evaluate() below keeps Qt's event loop running. The
    // promise there never settles, so nothing but the kill can end the call early.
    QTimer::singleShot(200, [pid] { ::kill(pid, SIGKILL); });
    // The pending call fails when the socket closes, long before its own time-out.
    EXPECT_THROW(page->evaluate("() => new Promise(() => {})", nullptr, 120000), cdp::TargetClosedError);
    // The failed call does not have to deliver the handlers itself, so events are pumped until the
    // disconnect has been told.
    pump_until(page, [&] { return disconnects > 0; });
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(context_closes, 1);
    EXPECT_EQ(page_closes, 1);
    EXPECT_TRUE(page->is_closed());
    EXPECT_TRUE(context->is_closed());
    EXPECT_THROW(page->locator("body").count(), cdp::TargetClosedError);
    EXPECT_THROW(page->goto_url("about:blank"), cdp::TargetClosedError);
    EXPECT_THROW(context->new_page(), cdp::TargetClosedError);
    // Closing a context that has already ended must do no harm and not throw.
    context->close();
}

TEST_F(LifecycleTest, DisconnectHandlerMayDropTheLastReferencesToTheBrowser) {
    // As a program does when its browser ends: it lets go of the browser and its
    // context from the "disconnected" handler, wherever that handler is delivered.
    enum class DeliveredBy { QT_EVENT_LOOP, PAGE_WAIT };
    // Both ways of delivery are tried, each with a new browser and profile, because each has
    // different code on the stack when the handler destroys the objects.
    for (const DeliveredBy by : {DeliveredBy::QT_EVENT_LOOP, DeliveredBy::PAGE_WAIT}) {
        SCOPED_TRACE(by == DeliveredBy::QT_EVENT_LOOP ? "Qt's event loop" : "a page's idle wait");
        QTemporaryDir profile;
        auto context = cdp::launch_persistent_context(
            profile.path().toStdString(), test_support::launch_options(_downloads.path().toStdString()));
        std::shared_ptr<cdp::Browser> browser = context->browser();
        // The page is kept on purpose: it is needed for the idle wait and must stay usable after
        // browser and context are released.
        const auto page = context->pages().front();
        // A weak pointer does not keep the browser alive, so it can tell afterwards whether the
        // last owner has let go.
        const std::weak_ptr<cdp::Browser> watch = browser;
        bool told = false;
        // Captures by reference, so the resets clear the test's own pointers. A copy captured in
        // the handler would keep the browser alive.
        browser->on_disconnected([&] {
            told = true;
            context.reset();
            browser.reset();
        });
        ::kill(static_cast<pid_t>(*browser->process_id()), SIGKILL);
        for (int i = 0; i < 400 && !told; ++i) {
            if (by == DeliveredBy::QT_EVENT_LOOP) {
                // Runs only Qt's events here, with no call into the page.
                test_support::pump_events(25);
                continue;
            }
            try {
                page->wait_for_timeout(25);
            } catch (const cdp::TargetClosedError&) {
                // The page ended with its browser; its connection still delivers.
            }
        }
        EXPECT_TRUE(told);
        // Neither the page still held nor the code that delivered the event may keep an owning
        // reference to the browser.
        EXPECT_TRUE(watch.expired());
        EXPECT_TRUE(page->is_closed());
        EXPECT_THROW(page->wait_for_timeout(25), cdp::TargetClosedError);
    }
}

TEST_F(LifecycleTest, PersistentProfileKeepsLocalStorageAcrossLaunches) {
    _server.add_html("/store.html", "<p>store</p>");
    const auto options = test_support::launch_options(_downloads.path().toStdString());
    {
        // The inner scope drops the first context and page before the second launch opens the same
        // profile.
        auto context = cdp::launch_persistent_context(_profile.path().toStdString(), options);
        const auto page = context->pages().front();
        page->goto_url(_server.url("/store.html"));
        page->evaluate("() => localStorage.setItem('kept', '유지됨')");
        std::optional<std::int64_t> pid = context->browser()->process_id();
        int closes = 0;
        context->on_close([&] { ++closes; });
        page->on_close([&] { ++closes; });
        // The first browser has to be gone before the profile is used again, so the next line
        // checks that its process no longer runs.
        context->close();
        EXPECT_FALSE(context->browser()->is_process_running());
        EXPECT_TRUE(pid.has_value());
        EXPECT_EQ(closes, 2);  // the end is the call's own outcome: told before it returns
    }
    auto context = cdp::launch_persistent_context(_profile.path().toStdString(), options);
    const auto page = context->new_page();
    // localStorage belongs to an origin, port included. The same _server serves both launches, so
    // the second one looks in the same store.
    page->goto_url(_server.url("/store.html"));
    EXPECT_EQ(page->evaluate("() => localStorage.getItem('kept')"), "유지됨");
    context->close();
}

TEST_F(LifecycleTest, KoreanNamedProfileAndFileFoldersWork) {
    // Paths reach the browser as UTF-8 whatever the system's narrow encoding is.
    const std::filesystem::path root = path_text::from_qstring(_profile.path());
    const std::filesystem::path profile = root / path_text::from_utf8("사용자 프로필");
    const std::filesystem::path photos = root / path_text::from_utf8("사진 폴더");
    // Creates only the root's photo folder. The profile and download folders are left for the
    // launch to deal with.
    std::filesystem::create_directories(photos);
    const std::filesystem::path photo = photos / path_text::from_utf8("가족 사진.png");
    std::ofstream(photo) << "png bytes";
    auto context = cdp::launch_persistent_context(
        profile, test_support::launch_options(root / path_text::from_utf8("받은 파일")));
    // The port file lies in the profile folder, so finding it here shows that the browser received
    // the Korean path unchanged.
    EXPECT_TRUE(std::filesystem::exists(profile / "DevToolsActivePort"));
    const auto page = context->pages().front();
    _server.add_html("/upload.html", "<input id=f type=file>");
    page->goto_url(_server.url("/upload.html"));
    page->locator("#f").set_input_files({photo});
    // Name and size are read back in the page: the 9 bytes of "png bytes" show that the browser
    // opened the file and did not merely take its name.
    EXPECT_EQ(page->locator("#f").evaluate("e => e.files[0].name + ':' + e.files[0].size"),
              "가족 사진.png:9");
    context->close();
}

TEST_F(LifecycleTest, ABrowserThatEndsAtOnceFailsWithItsLastOutput) {
    // Far more output than the message keeps: only the last whole lines are told.
    const std::filesystem::path browser = std::filesystem::path(_downloads.path().toStdString()) / "chromium";
    // A shell script stands in for the browser. It writes 100 numbered lines and a last one to
    // standard error and exits with code 1, without opening a port.
    std::ofstream(browser) << "#!/bin/sh\n"
                              "i=0; while [ $i -lt 100 ]; do echo \"early line $i\" >&2; i=$((i+1)); done\n"
                              "echo 'cannot open the display' >&2\n"
                              "exit 1\n";
    // The file needs execute permission, or the launch would fail to start it and the exit code
    // would not be tested.
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    cdp::LaunchOptions options = test_support::launch_options(_downloads.path().toStdString());
    options.executable = browser;
    try {
        cdp::launch_persistent_context(_profile.path().toStdString(), options);
        FAIL() << "launched";
    } catch (const cdp::Error& failure) {
        const std::string message = failure.what();
        // The text right after "last output: " must begin with "early line ", which shows that the
        // cut falls between lines and not inside one.
        EXPECT_NE(message.find(
                      " exited with code 1 before opening its debugging port; its last output: early line "),
                  std::string::npos)
            << message;
        // The end of the output is what explains the failure, so the final lines must be there in
        // order, joined by " | ".
        EXPECT_TRUE(message.ends_with(" | early line 99 | cannot open the display")) << message;
        EXPECT_EQ(message.find("early line 0 "), std::string::npos) << message;
    }
}

TEST_F(LifecycleTest, LaunchWithAMissingExecutableFails) {
    cdp::LaunchOptions options = test_support::launch_options(_downloads.path().toStdString());
    // Here no process can start at all, unlike the script above, which starts and then exits; this
    // too must come back as a cdp::Error.
    options.executable = "/nonexistent/chromium";
    EXPECT_THROW(cdp::launch_persistent_context(_profile.path().toStdString(), options), cdp::Error);
}

}  // namespace
