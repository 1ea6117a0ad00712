// The browser commands of the worker: open, login check, close, and what the worker does
// with errors and with the browser's unexpected ends.

#include "browser_manager/browser_manager.h"
#include "browser_manager/browser_manager_error.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chat_page_watch.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"
#include "worker/browser_worker.h"
#include "worker/page_stop_scope.h"
#include "worker/worker_settings.h"

namespace morvane {
namespace {

const logging::LogContext WORKER_LOG{.stage = "BROWSER_WORKER"};

/// Bound of a page call made without a time-out of its own: a hung renderer then costs a
/// stop or a failure report seconds, not the driver's half minute per call.
constexpr int PAGE_DEFAULT_TIMEOUT_MS = 10000;

/// How long a tab may take to answer the probe before a photograph.
constexpr int TAB_PROBE_TIMEOUT_MS = 3000;

/// Whether the tab still runs a script for us within the probe's time.
bool tab_answers(cdp::Page& page) {
    try {
        page.evaluate("document.readyState", nullptr, TAB_PROBE_TIMEOUT_MS);
        return true;
    } catch (const cdp::Error& failure) {
        logging::warning(std::string("Chat tab did not answer the probe error=") + failure.what(),
                         WORKER_LOG);
        return false;
    }
}

/// One line naming the start address and what its navigation met, without its query.
std::string start_page_failure(const std::string& chat_url, const cdp::Error& failure, int timeout_seconds) {
    std::string happened;
    if (dynamic_cast<const cdp::TimeoutError*>(&failure)) {
        happened = "no answer within " + std::to_string(timeout_seconds) + " s";
    } else if (dynamic_cast<const cdp::TargetClosedError*>(&failure)) {
        happened = "the tab closed";
    } else {
        // "page.goto: net::ERR_CONNECTION_REFUSED at <address>": the browser's own reason.
        happened = failure.what();
        if (happened.starts_with("page.goto: ")) happened.erase(0, std::string_view("page.goto: ").size());
        if (const std::size_t at = happened.find(" at "); at != std::string::npos) happened.resize(at);
    }
    return "The chat page " + sanitize_url(chat_url) +
           " could not be opened: " + sanitize_urls_in_text(happened);
}

}  // namespace

void BrowserWorker::_set_stage(const std::string& text, int progress, const std::string& code) {
    _stages.set_stage(text, progress, code);
}

// The automation takes its options from _config, the copy made when the current command began, so
// a setting changed in the window meanwhile does not reach it.
std::unique_ptr<ChatGptAutomation> BrowserWorker::_build_automation(const std::shared_ptr<cdp::Page>& page,
                                                                    bool for_photograph) const {
    ChatGptAutomationOptions options =
        automation_options(_config, _stages.photograph_started(), _stop_requested(for_photograph));
    return std::make_unique<ChatGptAutomation>(page, _config.chatgpt_url, _runtime_root / "logs" / "errors",
                                               std::move(options));
}

std::function<bool()> BrowserWorker::_stop_requested(bool for_photograph) const {
    // A photograph stops on the user's cancel; the browser commands only on shutdown, so a
    // cancel flag left set by an earlier failure never aborts a later login check.
    // A chat tab that left the chat ends the photograph as a stop does, under its own code.
    if (for_photograph)
        return [this] { return _cancel_requested.load() || _shutdown_requested.load() || _chat_page_left(); };
    return [this] { return _shutdown_requested.load(); };
}

// Callers get a non-null page or a BrowserManagerError with BROWSER_CLOSED, whether the manager is
// absent, its browser is down or it has no page. The time-out is set on each call because the
// manager may hand out a different page than last time.
std::shared_ptr<cdp::Page> BrowserWorker::_current_page() {
    if (!_manager || !_manager->is_running()) {
        throw BrowserManagerError("BROWSER_CLOSED", "브라우저가 실행 중이 아닙니다.");
    }
    std::shared_ptr<cdp::Page> page = _manager->get_page();
    if (!page) throw BrowserManagerError("BROWSER_CLOSED", "사용 가능한 브라우저 페이지가 없습니다.");
    page->set_default_timeout(PAGE_DEFAULT_TIMEOUT_MS);
    return page;
}

std::shared_ptr<cdp::Page> BrowserWorker::_chat_tab_for_photograph() {
    if (!_manager || !_manager->is_running()) {
        throw BrowserManagerError("BROWSER_CLOSED", "브라우저가 실행 중이 아닙니다.");
    }
    std::shared_ptr<cdp::Page> page = _manager->restore_chat_tab();
    if (!page) throw BrowserManagerError("BROWSER_CLOSED", "사용 가능한 브라우저 페이지가 없습니다.");
    if (!tab_answers(*page)) {
        page = _manager->replace_chat_tab();
        if (!page) throw BrowserManagerError("BROWSER_CLOSED", "사용 가능한 브라우저 페이지가 없습니다.");
        page->set_default_timeout(PAGE_DEFAULT_TIMEOUT_MS);
        const PageStopScope stop_scope(page, stop_request_test(_stop_requested(true)));
        // The login check that follows decides what the fresh tab shows.
        _build_automation(page, true)->open_chatgpt();
    }
    page->set_default_timeout(PAGE_DEFAULT_TIMEOUT_MS);
    if (!is_chat_service_address(page->url(), _config.chatgpt_url)) {
        // A tab the page took elsewhere (about:blank, another site) goes back to the chat;
        // the login check that follows decides what it shows.
        logging::info("[CHAT_TAB] url=" + sanitize_urls_in_text(page->url()) + " decision=RETURN_TO_CHAT",
                      WORKER_LOG);
        const PageStopScope stop_scope(page, stop_request_test(_stop_requested(true)));
        _build_automation(page, true)->open_chatgpt();
    }
    return page;
}

void BrowserWorker::_open() {
    _stages.reset();
    _set_stage("브라우저 실행 중", 10, "BROWSER_OPEN");
    try {
        if (!_manager) {
            BrowserManagerSettings settings = manager_settings(_config);
            settings.fatal_event_handler = [this](const std::string& code, const std::string& message) {
                _on_fatal_event(code, message);
            };
            settings.status_event_handler = [this](const std::string& text) {
                emit statusChanged(QString::fromStdString(text));
            };
            // The browser downloads into the runtime download folder, which the collector
            // watches and clears; the output folder receives validated results only.
            _manager = std::make_unique<BrowserManager>(
                _config.browser_profile_dir, _config.runtime_download_directory, std::move(settings));
        }
        const std::shared_ptr<cdp::Page> page = _manager->start();
        page->set_default_timeout(PAGE_DEFAULT_TIMEOUT_MS);
        _update_running_state();
        emit browserOpened();
        emit statusChanged(browser_label(QString::fromStdString(_manager->settings().browser_type)) +
                           QStringLiteral(" 실행 중"));
        _set_stage("ChatGPT 연결 중", 15, "OPEN_CHATGPT");
        const PageStopScope stop_scope(page, stop_request_test(_stop_requested(false)));
        const std::unique_ptr<ChatGptAutomation> automation = _build_automation(page, false);
        try {
            _report_login_status(automation->open_chatgpt());
        } catch (const cdp::Error& failure) {
            // The login decision swallows the driver's failures: this one is the start
            // page's, and no login check can help (a closed port, a server that never answers).
            logging::exception("Chat page open failed", failure, WORKER_LOG);
            _report_error("BROWSER_ERROR",
                          start_page_failure(_config.chatgpt_url, failure, _config.upload_timeout_seconds));
        }
    } catch (const AutomationFailure& failure) {
        logging::error("Browser open automation failed code=" + failure.code(), WORKER_LOG);
        _report_error(failure.code(), failure.what());
    } catch (const BrowserManagerError& failure) {
        logging::error("Browser open failed code=" + failure.code() + " error=" + failure.what(), WORKER_LOG);
        _report_error(failure.code(), failure.what());
    } catch (const std::exception& failure) {
        logging::exception("Unexpected browser open failure", failure, WORKER_LOG);
        _report_error("BROWSER_ERROR", "브라우저를 열 수 없습니다.");
    } catch (const AutomationInterruption& interruption) {
        logging::warning("Browser open interrupted: " + interruption.message(), WORKER_LOG);
        _report_error("BROWSER_ERROR", "브라우저를 열 수 없습니다.");
    }
}

// Does not start a browser: without a running one _current_page throws, and the command ends with
// the outcome BROWSER_CLOSED. Each handler ends in _report_error, so a failed check leaves a code,
// not a login status, as its outcome.
void BrowserWorker::_check_login() {
    _set_stage("로그인 확인 중", 15, "LOGIN_CHECK");
    try {
        const std::shared_ptr<cdp::Page> page = _current_page();
        const PageStopScope stop_scope(page, stop_request_test(_stop_requested(false)));
        _report_login_status(_build_automation(page, false)->check_login());
    } catch (const AutomationFailure& failure) {
        _report_error(failure.code(), failure.what());
    } catch (const BrowserManagerError& failure) {
        _report_error(failure.code(), failure.what());
    } catch (const std::exception& failure) {
        logging::exception("Unexpected login check failure", failure, WORKER_LOG);
        _report_error("LOGIN_CHECK_ERROR", "로그인 상태를 확인할 수 없습니다.");
    } catch (const AutomationInterruption& interruption) {
        logging::warning("Login check interrupted: " + interruption.message(), WORKER_LOG);
        _report_error("LOGIN_CHECK_ERROR", "로그인 상태를 확인할 수 없습니다.");
    }
}

// The status name becomes the command's outcome, which HeadlessBatch compares to decide whether to
// begin. A login, CAPTCHA or security demand is also raised as an error because the user has to
// act; SELECTORS_FAILED shows its status text alone.
void BrowserWorker::_report_login_status(LoginStatus status) {
    _last_command_outcome = QString::fromUtf8(to_string(status));
    emit statusChanged(status_text(status));
    if (status != LoginStatus::LOGIN_OK && status != LoginStatus::SELECTORS_FAILED) {
        emit errorOccurred(_last_command_outcome);
    }
}

// Serves both CLOSE and SHUTDOWN and also works without a manager: the signals are emitted either
// way. A BrowserManagerError is reported, then the manager is dropped all the same, so the next
// open builds a new one.
void BrowserWorker::_close() {
    if (_manager) {
        try {
            _manager->close();
        } catch (const BrowserManagerError& failure) {
            _report_error(failure.code(), failure.what());
        }
    }
    _manager.reset();
    _browser_running.store(false);
    emit statusChanged(QStringLiteral("브라우저 종료"));
    emit browserClosed();
}

// One failure takes three forms: the bare code as the command's outcome, a summarized line for
// errorOccurred, and the code behind a prefix as status text. Code that compares outcomes relies
// on the first staying bare.
void BrowserWorker::_report_error(const std::string& code, const std::string& message) {
    _last_command_outcome = QString::fromStdString(code);
    logging::error("error_code=" + code + " error=" + message, WORKER_LOG);
    emit errorOccurred(QString::fromStdString(summarize_gui_error(code, message)));
    emit statusChanged(QStringLiteral("오류: ") + QString::fromStdString(code));
}

void BrowserWorker::_on_fatal_event(const std::string& code, const std::string& message) {
    // Only the first event is kept, since later ones may just follow from it, and the photograph
    // is finished under the kept code.
    if (_photo_in_progress && !_photo_browser_end) _photo_browser_end.emplace(code, message);
    _report_error(code, message);
    if (code == "BROWSER_CLOSED") {
        emit statusChanged(QStringLiteral("브라우저 종료"));
        emit browserClosed();
    }
    // Other codes are only reported and leave the browser open. Of these three, BROWSER_CLOSED has
    // announced browserClosed above; for the other two that signal comes from the queued close.
    if (code == "BROWSER_CRASH" || code == "BROWSER_PROCESS_EXITED" || code == "BROWSER_CLOSED") {
        _browser_running.store(false);
        // Queued rather than calling _close directly: _close destroys the manager, and this
        // handler is running inside a call from that manager. Commands already in the queue run
        // before the close.
        close_browser();
    }
}

}  // namespace morvane
