// Start of the browser: the attempts with their fallbacks, the external Chrome/Edge start
// attached over loopback CDP, the driver's own Chromium, and the clean-ups of a failure.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

#include <QThread>

#include "browser_manager/browser_log.h"
#include "browser_manager/browser_manager.h"
#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_process.h"
#include "browser_manager/cdp_endpoint.h"
#include "browser_manager/launch.h"
#include "browser_manager/profile_lock.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

// Longest wait for the tab the browser opens itself. With a look about every 100 ms that makes at
// most about 50 looks before a second tab is opened.
constexpr auto CHAT_TAB_GRACE = std::chrono::seconds(5);
constexpr int CHAT_TAB_POLL_MS = 100;

// For the log only, with no quoting: two arguments a and b give "[a, b]" and an empty list gives
// "[]".
std::string joined_args(const std::vector<std::string>& args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i == 0 ? "" : ", ") + args[i];
    return text + "]";
}

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// Finds switches that carry a value, where comparing the whole argument would need the value too:
// "--remote-debugging-port=" matches whatever port follows it.
bool has_arg_prefix(const std::vector<std::string>& args, std::string_view prefix) {
    return std::any_of(args.begin(), args.end(), [prefix](const std::string& arg) { return arg.rfind(prefix, 0) == 0; });
}

// Each type but msedge is shown as Google Chrome. That holds because _start_external() is the one
// caller and runs for chrome and msedge alone.
std::string browser_label(const std::string& type) { return type == "msedge" ? "Microsoft Edge" : "Google Chrome"; }

/// Creates the folder and proves it writable with a throw-away file.
void validate_profile_folder(const std::filesystem::path& folder) {
    // Folder creation, probe writing and probe removal all fail through this one throw, so callers
    // see a single code for an unusable profile folder.
    const auto refuse = [&folder] {
        throw BrowserManagerError("BROWSER_PROFILE_PERMISSION_DENIED",
                                  "Browser profile directory is not writable: " + path_text::to_utf8(folder));
    };
    std::error_code error;
    // A folder that already exists makes this return false without an error, so the error code is
    // tested and not the result.
    std::filesystem::create_directories(folder, error);
    if (error) refuse();
    // The clock value keeps the probe's name apart from files already in the profile; opening with
    // trunc would empty a file of the same name.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto probe = folder / path_text::from_utf8("profile_write_test_" + std::to_string(stamp) + ".tmp");
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        // The flush pushes the two bytes out of the stream's buffer, so a failed write shows up
        // here and not unnoticed in the destructor.
        if (!file || !(file << "ok") || !file.flush()) {
            // Closed before the removal because Windows does not delete a file that is still open
            // this way. The removal's own error is ignored, as refuse() throws anyway.
            file.close();
            std::filesystem::remove(probe, error);
            refuse();
        }
    }
    // The block above has closed the stream by now. A probe that cannot be removed, or has
    // vanished, counts as a refusal too.
    if (!std::filesystem::remove(probe, error) || error) refuse();
}

bool has_attempt_of(const std::vector<BrowserAttempt>& attempts, std::string_view type) {
    return std::any_of(attempts.begin(), attempts.end(),
                       [type](const BrowserAttempt& attempt) { return attempt.type == type; });
}

/// Whether the attempts looked for Chrome and Edge and found nothing at all to start, not
/// even a Chromium of the driver's own.
bool found_no_browser(const std::vector<BrowserAttempt>& attempts) {
    // Both types must have been tried. With chrome as the one attempt this is false even when it
    // is not installed, and the start then ends with that attempt's own failure.
    if (!has_attempt_of(attempts, "chrome") || !has_attempt_of(attempts, "msedge")) return false;
    return std::none_of(attempts.begin(), attempts.end(), [](const BrowserAttempt& attempt) {
        return attempt.executable || (attempt.type == "chromium" && cdp::find_chromium());
    });
}

std::vector<std::filesystem::path> searched_places(const std::vector<BrowserAttempt>& attempts) {
    std::vector<std::filesystem::path> places;
    for (const auto& attempt : attempts) {
        const auto candidates = browser_executable_candidates(attempt.type);
        places.insert(places.end(), candidates.begin(), candidates.end());
    }
    return places;
}

}  // namespace

// Returns the current page when a browser is already running; otherwise clears leftovers, resets
// the run's state and lets _run_attempts() find a browser. A failure of the attempts leaves
// through one of the two handlers below, after a full clean-up, so start() can be called again.
std::shared_ptr<cdp::Page> BrowserManager::start() {
    if (is_running()) {
        if (auto page = get_page()) return page;
        throw BrowserManagerError("BROWSER_CLOSED", "The browser has no usable page");
    }
    // What an unexpected end left behind (a dead process, our lock) would block this start.
    if (_lock || _process || _browser || _context) _cleanup_failed_start();
    // Reset on each start, so that a shutdown, a user's close or an unexpected exit of an earlier
    // run is not taken for one of this run.
    _retired.clear();
    _shutdown_requested = false;
    _user_close_requested = false;
    _unexpected_exit = false;

    std::error_code error;
    std::filesystem::create_directories(_downloads_path, error);
    if (error) {
        throw BrowserManagerError("BROWSER_LAUNCH_FAILED",
                                  "Could not create the downloads folder " + path_text::to_utf8(_downloads_path) + ": " +
                                      error.message());
    }
    // Outside the try block: an exception from here reaches the caller unchanged and needs no
    // clean-up.
    const std::vector<BrowserAttempt> attempts = browser_attempts();
    // Owned from here on; a failure until now has started nothing.
    _owner_thread = std::this_thread::get_id();
    logging::info("Starting browser requested_type=" + _settings.browser_type +
                      " fallback=" + bool_text(_settings.allow_fallback) + " profile_root=" + path_text::to_utf8(_profile_root) +
                      " legacy_profile_detected=" + bool_text(_legacy_profile_detected),
                  in_stage("BROWSER_START"));
    // Our driver has no separate instance to start: its objects come into being with the
    // connection or launch below.
    try {
        std::shared_ptr<cdp::Page> page = _run_attempts(attempts);
        // Kept as a weak reference, which restore_chat_tab() and replace_chat_tab() lock later to
        // tell the chat tab from other tabs.
        _chat_page = page;
        return page;
    } catch (const BrowserManagerError&) {
        _cleanup_failed_start();
        throw;
    } catch (const std::exception& failure) {
        _cleanup_failed_start();
        // Failures without a code get one here, because callers decide by code().
        throw BrowserManagerError("BROWSER_LAUNCH_FAILED", failure.what());
    }
}

// Tries the attempts in order and returns the first page it gets. What happens after a failure
// depends on its kind: some end the whole start, others clean up and move on to the next attempt.
std::shared_ptr<cdp::Page> BrowserManager::_run_attempts(const std::vector<BrowserAttempt>& attempts) {
    // At the end just the latest failure is reported: a coded one is thrown again as it was, an
    // uncoded one lends its text to BROWSER_LAUNCH_FAILED.
    std::optional<BrowserManagerError> last_coded;
    std::string last_failure;
    for (const auto& attempt : attempts) {
        const auto folder = _profile_dir_for(attempt.type);
        // Stands before the try block, so a folder that is not writable ends the whole start, even
        // with attempts left.
        validate_profile_folder(folder);
        const bool external = is_external_browser_type(attempt.type);
        try {
            if (!external) return _start_driver(attempt, folder);
            if (!attempt.executable) {
                throw BrowserManagerError("BROWSER_NOT_FOUND", "Installed " + attempt.type + " executable was not found");
            }
            return _start_external(attempt, folder);
        } catch (const BrowserManagerError& failure) {
            // An installed Chrome or Edge that fails with a code ends the start. For example,
            // CDP_ENDPOINT_TIMEOUT from chrome does not lead on to msedge, while BROWSER_NOT_FOUND
            // does. Coded failures of the driver's Chromium also move on.
            if (external && failure.code() != "BROWSER_NOT_FOUND") throw;
            last_coded = failure;
            // Must run before the next attempt, which stores its own lock, process and context in
            // the same members.
            _cleanup_attempt();
            logging::warning("Browser start failed type=" + attempt.type + " error_code=" + failure.code() +
                                 " fallback=" + bool_text(_settings.allow_fallback),
                             in_stage("BROWSER_START"));
        } catch (const std::exception& failure) {
            // Drops an older coded failure so it cannot hide this newer one. If chrome was not
            // found and msedge then failed without a code, the start reports msedge's text and not
            // BROWSER_NOT_FOUND.
            last_coded.reset();
            last_failure = failure.what();
            _cleanup_attempt();
            logging::warning("Browser launch failed type=" + attempt.type + " error_type=" + failure_kind(failure) +
                                 " fallback=" + bool_text(_settings.allow_fallback),
                             in_stage("BROWSER_START"));
        }
    }
    // The driver's complaint about its own Chromium would hide that no browser is installed.
    if (found_no_browser(attempts))
        throw BrowserManagerError("BROWSER_NOT_FOUND", browsers_not_found_message(searched_places(attempts)));
    if (last_coded) throw *last_coded;
    throw BrowserManagerError("BROWSER_LAUNCH_FAILED",
                              "No usable browser could be started for " + _settings.browser_type + ": " + last_failure);
}

// Works in a fixed order: lock, port, process, debugging endpoint, connection, context, chat page.
// Each result goes into a member as soon as it exists, because a failure further down is undone by
// _cleanup_attempt(), which looks at those members.
std::shared_ptr<cdp::Page> BrowserManager::_start_external(const BrowserAttempt& attempt,
                                                           const std::filesystem::path& folder) {
    // Taken before the browser touches the profile and held in a member, so it outlasts this
    // method.
    _lock = std::make_unique<ProfileLock>(folder);
    const int port = allocate_local_cdp_port();
    // The executable is present here, since _run_attempts() throws BROWSER_NOT_FOUND before
    // calling when it is absent.
    const auto command = build_external_browser_args(*attempt.executable, folder, port, _settings.chatgpt_url);

    _emit_status(browser_label(attempt.type) + " 직접 실행 중");
    try {
        _process = BrowserProcess::start(command);
    } catch (const std::runtime_error& failure) {
        throw BrowserManagerError("BROWSER_PROCESS_START_FAILED",
                                  "Could not start " + attempt.type + ": " + failure.what());
    }
    // From here on a browser is running. The launch mode has to be set before anything else can
    // fail, because the clean-up chooses by it between closing the context and leaving the
    // browser's end to the process.
    _process_id = _process->pid();
    _cdp_port = port;
    _launch_mode = LAUNCH_MODE_EXTERNAL_CDP;
    _selected_browser_type = attempt.type;
    _selected_executable_path = attempt.executable;
    _exit_reported = false;

    // Neither the executable nor the separator and address at the end are switches.
    const std::vector<std::string> switches(command.begin() + 1, command.end() - 2);
    logging::info("External browser started browser_type=" + attempt.type + " launch_mode=" + LAUNCH_MODE_EXTERNAL_CDP +
                      " executable_path=" + path_text::to_utf8(*attempt.executable) + " profile_path=" + path_text::to_utf8(folder) +
                      " cdp_host=" + std::string(CDP_HOST) + " cdp_port=" + std::to_string(port) +
                      " process_id=" + std::to_string(*_process_id) + " explicit_args=" + joined_args(switches),
                  in_stage("BROWSER_START"));
    // Read from the finished command line, so the log shows what the process was really given. The
    // first two are false whenever this line is reached, because validate_launch_args() refuses
    // both switches.
    logging::info(std::string("Browser launch security unsafe_arg_no_sandbox=") +
                      bool_text(has_arg(command, "--no-sandbox")) +
                      " unsafe_arg_disable_web_security=" + bool_text(has_arg(command, "--disable-web-security")) +
                      " remote_debugging_pipe=" + bool_text(has_arg(command, "--remote-debugging-pipe")) +
                      " remote_debugging_port=" + bool_text(has_arg_prefix(command, "--remote-debugging-port=")),
                  in_stage("BROWSER_SECURITY"));

    _emit_status("CDP 연결 대기 중");
    // Connecting at once would fail while the browser is still opening its port. Handing over the
    // process lets an early exit be reported straight away and not after the full timeout.
    wait_for_cdp_endpoint(port, _settings.browser_start_timeout_seconds, _process.get());

    const std::string endpoint = "http://" + std::string(CDP_HOST) + ":" + std::to_string(port);
    try {
        // The connection gets the full start timeout again, after the endpoint wait had its own. A
        // setting of 30 can therefore mean up to about 60 seconds for the two steps.
        _browser = cdp::connect_over_cdp(endpoint, to_milliseconds(_settings.browser_start_timeout_seconds));
    } catch (const cdp::Error& failure) {
        throw BrowserManagerError("CDP_CONNECTION_FAILED",
                                  std::string("Could not connect Playwright over CDP: ") + failure.what());
    }
    _subscribe_disconnected();

    const auto contexts = _browser->contexts();
    // Attaching uses a context the running browser already has. None is created in its place, so
    // an empty list ends the start.
    if (contexts.empty()) throw BrowserManagerError("CDP_CONTEXT_NOT_FOUND", "CDP browser has no default context");
    _context = contexts.front();
    _setup_context();

    auto page = _find_or_open_chat_page();
    // Needed in this mode only: _start_driver() hands the downloads folder over with its launch
    // options.
    _route_downloads(page);
    _attach_page_events(page);
    _emit_status("CDP 연결 완료");
    _emit_status("ChatGPT 페이지 열림");
    _emit_status("사용자 로그인 대기 중");
    return page;
}

// Returns the open tab that shows the chat host, waiting up to CHAT_TAB_GRACE for it, and opens a
// new one when none turns up.
std::shared_ptr<cdp::Page> BrowserManager::_find_or_open_chat_page() {
    const std::string host = url_host(_settings.chatgpt_url);
    const auto find_chat_page = [&]() -> std::shared_ptr<cdp::Page> {
        if (host.empty()) return nullptr;
        for (const auto& page : _context->pages()) {
            // The host is searched for in the lower-cased address, so the tab still counts after
            // the site has moved it to another path.
            if (!page->is_closed() && ascii_lowered(page->url()).find(host) != std::string::npos) return page;
        }
        return nullptr;
    };
    // The browser opens the chat address itself, but on a busy machine its first tab
    // may not have attached or committed that navigation yet when we connect. Give it
    // a moment before opening a second tab beside it.
    const auto deadline = std::chrono::steady_clock::now() + CHAT_TAB_GRACE;
    // Without a host no tab could be recognised, so the wait is skipped and a new tab is opened at
    // once.
    while (!host.empty()) {
        if (auto page = find_chat_page()) return page;
        // Tested after the look, so there is at least one look and one more after the last pause.
        if (std::chrono::steady_clock::now() >= deadline) break;
        const auto pages = _context->pages();
        if (!pages.empty()) {
            pages.front()->wait_for_timeout(CHAT_TAB_POLL_MS);
        } else {
            // Any command lets the driver deliver the events that announce new tabs.
            _browser->session().send("Target.getTargets");
            QThread::msleep(CHAT_TAB_POLL_MS);
        }
    }
    auto page = _context->new_page();
    // A failed navigation is not caught here; it reaches _run_attempts(), which treats it as a
    // failed attempt.
    page->goto_url(_settings.chatgpt_url);
    return page;
}

// Points downloads at the configured folder. A driver error here is logged and does not end the
// start, so callers cannot conclude from a normal return that the folder is in use.
void BrowserManager::_route_downloads(const std::shared_ptr<cdp::Page>& page) {
    const std::string folder = path_text::to_utf8(_downloads_path);
    try {
        // Two levels: the inner handler falls back to a setting for this page alone, the outer one
        // catches the failure of that fallback. Because the fallback covers one page,
        // replace_chat_tab() calls this again for its new tab.
        try {
            // Browser-wide, and it reports download events.
            _browser->session().send("Browser.setDownloadBehavior",
                                     {{"behavior", "allow"}, {"downloadPath", folder}, {"eventsEnabled", true}});
        } catch (const cdp::Error&) {
            page->session().send("Page.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", folder}});
        }
        logging::info("External browser download path configured", in_stage("BROWSER_START"));
    } catch (const cdp::Error& failure) {
        logging::warning(std::string("External browser download path could not be configured error=") +
                             failure.what(),
                         in_stage("BROWSER_START"));
    }
}

// Launches through the driver, without a separate BrowserProcess or debugging port, so _process
// and _cdp_port stay empty in this mode.
std::shared_ptr<cdp::Page> BrowserManager::_start_driver(const BrowserAttempt& attempt,
                                                         const std::filesystem::path& folder) {
    _lock = std::make_unique<ProfileLock>(folder);
    cdp::LaunchOptions options;
    // An absent executable becomes an empty path, which leaves the choice to the driver.
    options.executable = attempt.executable.value_or(std::filesystem::path());
    options.headless = false;
    options.viewport = {_settings.viewport.width, _settings.viewport.height};
    // The configured extra arguments apply to this mode only; build_external_browser_args() does
    // not take them.
    options.args = _settings.explicit_launch_args;
    options.downloads_path = _downloads_path;
    options.timeout_ms = to_milliseconds(_settings.browser_start_timeout_seconds);
    options.close_timeout_ms = to_milliseconds(_settings.browser_shutdown_timeout_seconds);
    try {
        _context = cdp::launch_persistent_context(folder, options);
    } catch (const cdp::Error& failure) {
        // The code does not end the start here: this type is not external, so _run_attempts() goes
        // on to the next attempt if there is one.
        throw BrowserManagerError("BROWSER_LAUNCH_FAILED", failure.what());
    }
    logging::info("Browser launched browser_type=" + attempt.type + " launch_mode=" + LAUNCH_MODE_PLAYWRIGHT_DIRECT +
                      " profile_path=" + path_text::to_utf8(folder) + " explicit_args=" + joined_args(_settings.explicit_launch_args),
                  in_stage("BROWSER_START"));
    // Set before the steps that can still fail, because _cleanup_attempt() closes the context only
    // in this mode.
    _launch_mode = LAUNCH_MODE_PLAYWRIGHT_DIRECT;
    _selected_browser_type = attempt.type;
    _selected_executable_path = attempt.executable;
    _setup_context();

    const auto pages = _context->pages();
    // Reuses the tab the browser came up with, so no empty second tab stays beside it. Unlike the
    // external start, this method does not navigate to the chat address.
    auto page = pages.empty() ? _context->new_page() : pages.front();
    _attach_page_events(page);
    return page;
}

// Undoes an attempt from whatever point it reached: each step first tests its member. Failures to
// disconnect or close are only logged, so the process and the lock are still dealt with.
void BrowserManager::_cleanup_attempt() {
    if (_browser) {
        try {
            _browser->disconnect();
        } catch (const std::exception& failure) {
            logging::debug(std::string("CDP disconnect after a failed start failed error=") + failure.what(),
                           in_stage("BROWSER_START"));
        }
    }
    if (_context && _launch_mode == LAUNCH_MODE_PLAYWRIGHT_DIRECT) {
        // The driver's own browser ends with its context.
        try {
            _context->close();
        } catch (const std::exception& failure) {
            logging::debug(std::string("Context close after a failed start failed error=") + failure.what(),
                           in_stage("BROWSER_START"));
        }
    }
    // Asks first, then forces. Each wait may take the whole shutdown timeout, so with 5 seconds a
    // stubborn browser holds this up for about 10.
    if (_process && !_process->has_exited()) {
        _process->terminate();
        if (!_process->wait_for_exit(_settings.browser_shutdown_timeout_seconds)) {
            _process->kill();
            _process->wait_for_exit(_settings.browser_shutdown_timeout_seconds);
        }
    }
    _forget_browser();
    // Destroying the object also ends child processes that outlived the browser's main process.
    _process.reset();
    _process_id.reset();
    _cdp_port.reset();
    // Cleared only now, because the context step above still had to read it.
    _launch_mode.reset();
    // Last on purpose: released earlier, the profile could be taken by another start while the old
    // browser is still writing to it.
    _release_lock();
}

// Full clean-up for a start that is given up, with _closing true just while it runs. Dropping the
// owner thread lets a later start() come from another thread; between attempts _cleanup_attempt()
// is called alone, and the owner stays.
void BrowserManager::_cleanup_failed_start() {
    _closing = true;
    _cleanup_attempt();
    _owner_thread.reset();
    _closing = false;
}

}  // namespace morvane
