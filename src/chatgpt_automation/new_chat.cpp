// Starting a new chat: direct navigation first, then one bounded pass over the new-chat
// buttons that clicks only an unambiguous, uncovered, motionless button.

#include <algorithm>
#include <exception>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::NEW_CHAT_STAGE;

using Clock = std::chrono::steady_clock;

// Gap between the two box reads that decide whether a button is still moving.
constexpr int MOVEMENT_CHECK_PAUSE_MS = 100;
// Upper bound for each single probe of a candidate button, so one unresponsive element cannot use
// up the time of the whole pass.
constexpr int BUTTON_VISIBILITY_TIMEOUT_MS = 250;

constexpr std::string_view SUMMARY_PAGE_CLOSED = "브라우저 페이지가 닫혀 있습니다.";
constexpr std::string_view SUMMARY_LOGIN_REQUIRED = "사용자 로그인이 필요합니다.";
constexpr std::string_view SUMMARY_ANSWER_RUNNING = "답변 생성이 끝난 뒤 다시 시도하세요.";
constexpr std::string_view SUMMARY_STATE_NOT_CONFIRMED = "새 대화 준비 상태를 확인할 수 없습니다.";
constexpr std::string_view SUMMARY_CLICK_FAILED = "새 대화 버튼을 클릭할 수 없습니다.";
constexpr std::string_view SUMMARY_NO_SAFE_BUTTON = "새 대화 버튼을 안전하게 선택할 수 없습니다.";
constexpr std::string_view NEW_CHAT_STATE_TIMEOUT_MESSAGE = "New chat state was not confirmed";

// Conditions that show the old conversation is gone; the address and composer alone never do.
constexpr std::array<std::string_view, 4> RESET_CONDITIONS = {
    "user_messages_empty", "assistant_messages_empty", "last_assistant_removed", "empty_state"};

// The topmost element at the button's centre must be the button, inside it, or around it.
constexpr const char* HIT_TEST_SCRIPT = R"JS(
el => {
  const rect = el.getBoundingClientRect();
  const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
  return !!top && (top === el || el.contains(top) || top.contains(el));
}
)JS";

std::string without_trailing_slashes(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// Formats condition names for the log: two items give "[base_url, message_input]", none gives
// "[]".
std::string joined_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
    return text + "]";
}

// Compares exactly, without a tolerance, so even a sub-pixel shift counts as movement. Two absent
// boxes count as equal, but the button pass calls this only with a present first box, so a button
// that vanished is treated as moved.
bool same_box(const std::optional<cdp::Box>& a, const std::optional<cdp::Box>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// Attaches the candidate's metrics and the click flag to the exception, which is how they reach
// start_new_chat and then the report. Being noreturn lets the button pass end with this call
// instead of a return value.
[[noreturn]] void throw_button_failure(std::string_view code, std::string_view message,
                                       const ReportFields& metrics, bool click_attempted) {
    throw AutomationFailure(classify_error(code, message))
        .with_metrics(metrics)
        .with_button_click_attempted(click_attempted);
}

}  // namespace

// Gathers what is known when the attempt fails and hands it to _new_chat_failure. The reason code
// here is the specific one and ends up as a report field; the exception the caller sees carries
// the general code.
struct ChatGptAutomation::NewChatFailure {
    std::string reason_code;
    std::string summary;
    std::optional<std::int64_t> job_id;
    std::string source_name;
    bool direct_navigation_attempted = false;
    bool direct_navigation_succeeded = false;
    bool button_click_attempted = false;
    // Empty when the attempt failed before the first snapshot, in which case the report omits the
    // "before" counts.
    std::optional<MessageSnapshot> before;
    std::optional<ReportFields> metrics;
    // Keeps the original exception alive after its handler has ended, so it can still be logged
    // with the failure.
    std::exception_ptr cause;
};

// Returns the snapshot of an empty chat, which is either the current page or one reached by
// navigation or by button. The button is tried only if navigation itself threw. Failures detected
// here go through _new_chat_failure, which saves the diagnostics and throws.
MessageSnapshot ChatGptAutomation::start_new_chat(std::optional<std::int64_t> job_id,
                                                  const std::string& source_name) {
    _check_stop_required();
    const auto failure = [&](std::string_view summary) {
        NewChatFailure f;
        f.reason_code = "NEW_CHAT_START_FAILED";
        f.summary = std::string(summary);
        f.job_id = job_id;
        f.source_name = source_name;
        return f;
    };

    // This check comes first because the selector lookup below dereferences _page.
    // _new_chat_failure ends by throwing, so none of these guards needs a return.
    if (!_page_usable()) _new_chat_failure(failure(SUMMARY_PAGE_CLOSED));
    if (check_login() != LoginStatus::LOGIN_OK) _new_chat_failure(failure(SUMMARY_LOGIN_REQUIRED));
    // A visible generation indicator ends the call before any navigation or click, leaving the
    // page with the running answer where it is.
    if (selectors::find_first_visible_selector(*_page, "GENERATION_INDICATOR_SELECTORS",
                                               selectors::GENERATION_INDICATOR_SELECTORS))
        _new_chat_failure(failure(SUMMARY_ANSWER_RUNNING));

    // Must be taken before navigating, since the later checks compare against it to tell whether
    // the last reply has gone.
    const MessageSnapshot before = capture_snapshot();
    if (_is_empty_new_chat(before)) {
        logging::info("New chat already empty; navigation and button click skipped", NEW_CHAT_STAGE);
        return before;
    }

    _check_stop_required();
    // Becomes true only after both page calls return, so a failed load wait also leads to the
    // button fallback.
    bool navigated = false;
    try {
        _page->goto_url(_chatgpt_url, "domcontentloaded", _settings.new_chat_timeout_ms);
        _page->wait_for_load_state("domcontentloaded", _settings.new_chat_timeout_ms);
        navigated = true;
    } catch (const std::exception& navigation_failure) {
        logging::exception(
            "error_code=NEW_CHAT_NAVIGATION_FAILED direct navigation failed; trying bounded button "
            "fallback",
            navigation_failure, NEW_CHAT_STAGE);
    }

    if (navigated) {
        try {
            // Once navigation has succeeded, an unconfirmed state is final: the handler below
            // reports it and the button is not tried.
            const NewChatState state = _wait_for_new_chat_state(before, _settings.new_chat_timeout_ms);
            logging::info(
                "New chat prepared by direct navigation conditions=" + joined_list(state.conditions),
                NEW_CHAT_STAGE);
            return state.snapshot;
        } catch (const std::exception& not_confirmed) {
            logging::exception("Direct navigation completed but new-chat state was not confirmed",
                               not_confirmed, NEW_CHAT_STAGE);
            NewChatFailure f = failure(SUMMARY_STATE_NOT_CONFIRMED);
            f.reason_code = "NEW_CHAT_STATE_NOT_CONFIRMED";
            f.direct_navigation_attempted = true;
            f.direct_navigation_succeeded = true;
            f.before = before;
            // Has to be captured inside the handler, as current_exception returns null outside
            // one.
            f.cause = std::current_exception();
            _new_chat_failure(std::move(f));
        }
    }

    // Reached only when navigation threw, so direct_navigation_succeeded keeps its default of
    // false. The summary stays empty until a handler below fills it.
    NewChatFailure f = failure({});
    f.direct_navigation_attempted = true;
    f.before = before;
    try {
        return _start_new_chat_by_button(before).snapshot;
    } catch (const AutomationFailure& button_failure) {
        // The wait for the chat state reports expiry as "TIMEOUT", which is translated to the same
        // reason that the navigation path uses. Other codes, such as NEW_CHAT_BUTTON_NOT_FOUND,
        // pass through unchanged.
        f.reason_code =
            button_failure.code() == "TIMEOUT" ? "NEW_CHAT_STATE_NOT_CONFIRMED" : button_failure.code();
        f.summary = button_failure.what();
        f.button_click_attempted = button_failure.button_click_attempted();
        f.metrics = button_failure.metrics();
        f.cause = std::current_exception();
    } catch (const std::exception& other_failure) {
        logging::exception("New-chat button fallback failed", other_failure, NEW_CHAT_STAGE);
        f.reason_code = "NEW_CHAT_BUTTON_CLICK_TIMEOUT";
        f.summary = std::string(SUMMARY_CLICK_FAILED);
        f.button_click_attempted = true;
        f.cause = std::current_exception();
    }
    _new_chat_failure(std::move(f));
}

// Tries the selectors in their listed order and clicks at most once: after a click the method
// either returns the confirmed state or throws. A candidate that fails a check is skipped, not
// retried.
ChatGptAutomation::NewChatState ChatGptAutomation::_start_new_chat_by_button(const MessageSnapshot& before) {
    // One deadline covers all candidates together, so a longer selector list does not lengthen the
    // pass.
    const auto deadline = Clock::now() + std::chrono::milliseconds(_settings.new_chat_timeout_ms);
    // A stage timeout below 250 ms also shortens the probes: with 100 ms configured, each of these
    // waits at most 100 ms.
    const int visibility_timeout = std::min(BUTTON_VISIBILITY_TIMEOUT_MS, _settings.new_chat_timeout_ms);
    cdp::Page& page = _require_page();
    ReportFields metrics;

    for (const std::string_view candidate : selectors::NEW_CHAT_SELECTORS) {
        _check_stop_required();
        const std::string selector(candidate);
        const cdp::Locator matches = page.locator(selector);
        const int count = matches.count();
        // Started afresh for each candidate, so a final failure describes only the last one
        // examined, without values left over from an earlier selector.
        metrics = ReportFields();
        metrics.set("selected_selector", selector).set("locator_count", count);
        // An ambiguous selector is never clicked: the wrong link could leave the chat.
        if (count != 1) continue;

        const cdp::Locator button = matches.first();
        const bool visible = button.is_visible(visibility_timeout);
        const bool enabled = visible && button.is_enabled(visibility_timeout);
        // The box is requested only for a visible, enabled button. A missing box therefore stands
        // for any of the three failed probes, and the metrics tell which.
        const std::optional<cdp::Box> box =
            visible && enabled ? button.bounding_box(visibility_timeout) : std::nullopt;
        metrics.set("locator_visible", visible)
            .set("locator_enabled", enabled)
            .set("locator_bounding_box_exists", box.has_value());
        if (!box) continue;

        // Repeated for each candidate because a login prompt can appear after the check at the
        // start, and it must not be clicked through.
        if (selectors::find_first_visible_selector(page, "LOGIN_REQUIRED_SELECTORS",
                                                   selectors::LOGIN_REQUIRED_SELECTORS) ||
            selectors::find_first_visible_selector(page, "LOGIN_DIALOG_SELECTORS",
                                                   selectors::LOGIN_DIALOG_SELECTORS))
            continue;

        _check_stop_required();
        if (!_button_receives_pointer(button)) continue;

        // Gives a running animation time to show itself before the box is read again. The stop
        // check is repeated afterwards, as a stop may have been requested during the pause.
        _pause(MOVEMENT_CHECK_PAUSE_MS);
        _check_stop_required();
        if (!same_box(box, button.bounding_box(visibility_timeout))) continue;

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With a 5000 ms timeout and 4200 ms spent, 800 ms remain. An overrun gives a negative
        // number, which the clamp turns into 1, and the next line treats 1 as no time left and
        // gives up before clicking.
        const int remaining_ms = static_cast<int>(std::max<std::int64_t>(1, left));
        if (remaining_ms <= 1) break;

        try {
            button.click(_settings.new_chat_timeout_ms);
        } catch (const std::exception&) {
            // The nested exception still matches the AutomationFailure handler in start_new_chat,
            // so code, metrics and click flag survive while the page's own error stays attached.
            std::throw_with_nested(
                AutomationFailure(classify_error("NEW_CHAT_BUTTON_CLICK_TIMEOUT", SUMMARY_CLICK_FAILED))
                    .with_metrics(metrics)
                    .with_button_click_attempted(true));
        }

        NewChatState state;
        try {
            state = _wait_for_new_chat_state(before, remaining_ms);
        } catch (AutomationFailure& not_confirmed) {
            // Caught by non-const reference and rethrown with a bare throw, so the additions are
            // made on the very exception that travels on to start_new_chat.
            not_confirmed.with_metrics(metrics).with_button_click_attempted(true);
            throw;
        }
        logging::info("New chat prepared by button selector=" + selector +
                          " conditions=" + joined_list(state.conditions),
                      NEW_CHAT_STAGE);
        return state;
    }
    // Reached when no candidate passed or the time ran out. Nothing was clicked on either path,
    // hence the false flag.
    throw_button_failure("NEW_CHAT_BUTTON_NOT_FOUND", SUMMARY_NO_SAFE_BUTTON, metrics, false);
}

// A centre point outside the viewport makes elementFromPoint return null, so such a button counts
// as not receiving the pointer.
bool ChatGptAutomation::_button_receives_pointer(const cdp::Locator& button) const {
    return button.evaluate(HIT_TEST_SCRIPT, nullptr, BUTTON_VISIBILITY_TIMEOUT_MS).get<bool>();
}

// Polls until two consecutive snapshots agree and both confirm the reset, then returns that
// snapshot with the conditions that proved it. A timeout of zero or less selects the configured
// one.
ChatGptAutomation::NewChatState ChatGptAutomation::_wait_for_new_chat_state(const MessageSnapshot& before,
                                                                            int timeout_ms) {
    NewChatState confirmed;
    _wait_for(
        [&] {
            const MessageSnapshot first = capture_snapshot();
            if (!_confirms_new_chat(_new_chat_conditions(before, first))) return false;
            // A snapshot's figures are read one after another, so a reset that lands between
            // the reads gives figures the page never showed at once (its replies counted
            // before the reset, its questions after). Only a second read that agrees is
            // the page's state, and the caller keeps it as the conversation's baseline.
            MessageSnapshot snapshot = capture_snapshot();
            if (snapshot != first) return false;
            // Evaluated again because the address, composer and empty-state checks read the live
            // page, which may have changed even though the snapshots match.
            std::vector<std::string> conditions = _new_chat_conditions(before, snapshot);
            if (!_confirms_new_chat(conditions)) return false;
            confirmed = {std::move(snapshot), std::move(conditions)};
            return true;
        },
        timeout_ms > 0 ? timeout_ms : _settings.new_chat_timeout_ms,
        std::string(NEW_CHAT_STATE_TIMEOUT_MESSAGE));
    return confirmed;
}

// Names each sign of a new chat that holds now. The message counts and reply identity come from
// the snapshots, the other signs from the live page.
std::vector<std::string> ChatGptAutomation::_new_chat_conditions(const MessageSnapshot& before,
                                                                 const MessageSnapshot& after) {
    std::vector<std::string> conditions;
    if (_is_at_start_address()) conditions.emplace_back("base_url");
    if (after.user_message_count == 0) conditions.emplace_back("user_messages_empty");
    if (after.assistant_message_count == 0) conditions.emplace_back("assistant_messages_empty");
    if (check_chat_input()) conditions.emplace_back("message_input");
    // A reply whose text could not be read (a busy page) is no evidence that it went away.
    const bool reply_replaced =
        after.assistant_message_count == 0 ||
        (after.last_assistant_identity && after.last_assistant_identity != before.last_assistant_identity);
    // Needs an identified earlier reply. If that was A, then no replies or a last reply B adds the
    // condition, while A again or an unreadable reply does not.
    if (before.last_assistant_identity && reply_replaced) conditions.emplace_back("last_assistant_removed");
    if (_page && selectors::find_first_visible_selector(*_page, "EMPTY_CHAT_SELECTORS",
                                                        selectors::EMPTY_CHAT_SELECTORS))
        conditions.emplace_back("empty_state");
    return conditions;
}

// Requires two signs, at least one of them a reset. "base_url" with "message_input" fails,
// "user_messages_empty" alone fails, and "base_url" with "user_messages_empty" passes. Names are
// matched as text, so they must stay identical to those in _new_chat_conditions.
bool ChatGptAutomation::_confirms_new_chat(const std::vector<std::string>& conditions) {
    const bool shows_reset = std::any_of(conditions.begin(), conditions.end(), [](const std::string& name) {
        return std::find(RESET_CONDITIONS.begin(), RESET_CONDITIONS.end(), name) != RESET_CONDITIONS.end();
    });
    return conditions.size() >= 2 && shows_reset;
}

// Stricter than _confirms_new_chat: all four signs must hold, because there is no earlier snapshot
// to compare with when this decides to skip navigation.
bool ChatGptAutomation::_is_empty_new_chat(const MessageSnapshot& snapshot) {
    return _is_at_start_address() && snapshot.user_message_count == 0 &&
           snapshot.assistant_message_count == 0 && check_chat_input();
}

// Both addresses are sanitized and stripped of trailing slashes before comparison. An empty
// address, or a start address that cannot be sanitized, counts as not being there.
bool ChatGptAutomation::_is_at_start_address() const {
    const std::string current = _sanitized_page_url();
    if (current.empty()) return false;
    try {
        return without_trailing_slashes(current) == without_trailing_slashes(sanitize_url(_chatgpt_url));
    } catch (const std::exception&) {
        return false;
    }
}

// The common exit for failed attempts: logs the cause, reads the page once more, saves the
// artifacts and throws. Callers rely on it not returning.
void ChatGptAutomation::_new_chat_failure(NewChatFailure failure) {
    if (failure.cause) {
        try {
            // Rethrown only to obtain a std::exception reference for the log. The handler ends it
            // here, so the rest of the report is still written.
            std::rethrow_exception(failure.cause);
        } catch (const std::exception& cause) {
            logging::exception("New chat failure reason_code=" + failure.reason_code, cause, NEW_CHAT_STAGE);
        }
    }

    // A closed page has nothing to count; zero counts would misreport the conversation.
    std::optional<MessageSnapshot> after;
    if (_page_usable()) {
        try {
            // Failure of this extra read is only logged, so it cannot replace the failure being
            // reported; the "after" counts are then left out.
            after = capture_snapshot();
        } catch (const std::exception&) {
            logging::debug("Could not capture after snapshot for new-chat diagnostics", NEW_CHAT_STAGE);
        }
    }

    ErrorArtifactRequest request;
    request.selector_name = "NEW_CHAT_SELECTORS";
    request.selector_candidates.assign(selectors::NEW_CHAT_SELECTORS.begin(),
                                       selectors::NEW_CHAT_SELECTORS.end());
    request.error_message = failure.summary;
    request.job_id = failure.job_id;
    request.source_name = failure.source_name;
    request.current_stage = "NEW_CHAT";
    // The same code is used for all failures of this stage. The specific one is stored below as
    // failure_reason_code.
    request.error_code = "NEW_CHAT_START_FAILED";
    request.error_category = "STOP_REQUIRED";
    ReportFields& fields = request.fields;
    if (failure.before) {
        fields.set("user_message_count_before", failure.before->user_message_count)
            .set("assistant_message_count_before", failure.before->assistant_message_count);
    }
    if (after) {
        fields.set("user_message_count_after", after->user_message_count)
            .set("assistant_message_count_after", after->assistant_message_count);
    }
    fields.set("direct_navigation_attempted", failure.direct_navigation_attempted)
        .set("direct_navigation_succeeded", failure.direct_navigation_succeeded)
        .set("button_click_attempted", failure.button_click_attempted)
        .set("failure_reason_code", failure.reason_code);
    // Present only when the button pass supplied them, so a failed login check or an unconfirmed
    // navigation adds no locator fields.
    if (failure.metrics) fields.merge(*failure.metrics);

    // Saved before throwing because the exception carries the resulting folder.
    const auto folder = save_error_artifacts(_page.get(), _errors_root, request);
    throw AutomationFailure(classify_error("NEW_CHAT_START_FAILED", failure.summary), folder);
}

}  // namespace morvane
