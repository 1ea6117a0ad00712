// Prompt entry: two input methods into the chosen composer, each followed by read-backs
// until the composer really holds the prompt; then the attachment and the send button
// are checked once more.

#include <algorithm>
#include <chrono>
#include <functional>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "chatgpt_automation/prompt_text.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"

namespace morvane {

namespace {

using stages::PROMPT_INPUT_STAGE;

using Clock = std::chrono::steady_clock;

// The first attempt gets at most this long for its read-backs, so that a composer that ignores the
// fill leaves time for the second input method.
constexpr int FIRST_ATTEMPT_LIMIT_MS = 3000;
// Bound of a single click, fill, key press, insertion or event, not of an attempt. _input_prompt
// lowers it when the whole prompt timeout is shorter; dispatch_change uses it as it stands.
constexpr int INPUT_STEP_TIMEOUT_MS = 1000;
// Bound of one read-back of the composer; the element was just examined.
constexpr int READ_BACK_TIMEOUT_MS = 250;

constexpr std::string_view SUMMARY_NOT_CONFIRMED = "명령문 입력 확인 실패";

constexpr const char* RICH_TEXT_READ_SCRIPT = R"JS(
el => ({ inner: el.innerText || '', text: el.textContent || '' })
)JS";

// The element emptied in the page's own way, for a composer whose keys left text behind:
// selecting all of it and deleting keeps a rich-text editor's model in step.
constexpr const char* EMPTY_ELEMENT_SCRIPT = R"JS(
el => {
  el.focus();
  if ('value' in el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
    el.value = '';
  } else {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    if (!document.execCommand('delete')) el.textContent = '';
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}
)JS";

// Lengths are compared in code points, not bytes, so a text in a multi-byte script does not win
// merely by its encoding. On a tie the first argument is kept.
std::string longer_of(std::string a, std::string b) {
    return code_point_count(b) > code_point_count(a) ? std::move(b) : std::move(a);
}

// A failed reading becomes empty text, so one that throws does not keep the others from being
// tried.
std::string read_or_empty(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

void dispatch_change(const cdp::Locator& element) {
    try {
        element.dispatch_event("change", INPUT_STEP_TIMEOUT_MS);
    } catch (const std::exception&) {
        // Frameworks that need the event get it; a page that refuses it still has the text.
    }
}

}  // namespace

void ChatGptAutomation::enter_prompt(const std::string& prompt, std::optional<std::int64_t> job_id,
                                     const std::string& source_name) {
    // Checked on the normalised text: a prompt of blanks and invisible characters has nothing to confirm.
    const std::string expected = normalize_prompt_text(prompt);
    if (expected.empty()) throw AutomationFailure(classify_error("EMPTY_PROMPT", "Prompt is empty"));
    // Typing may drop the attachment: what was confirmed before it counts for nothing after.
    _attachment_and_prompt.last_stable_attachment.reset();

    PromptDiagnostics diagnostics;
    diagnostics.prompt_expected_length = code_point_count(prompt);
    diagnostics.normalized_expected_length = code_point_count(expected);
    const auto overall_deadline = Clock::now() + std::chrono::milliseconds(_settings.prompt_input_timeout_ms);

    PromptInputCandidate candidate = _select_prompt_input();
    diagnostics.record_input(candidate);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        _check_stop_required();
        diagnostics.input_attempt_count = attempt;
        try {
            diagnostics.method = _input_prompt(candidate, prompt, attempt, diagnostics);
        } catch (const std::exception& failure) {
            logging::warning("Prompt input attempt failed attempt=" + std::to_string(attempt) +
                                 " error_type=" + logging::failure_type_name(failure),
                             PROMPT_INPUT_STAGE);
            diagnostics.method = attempt == 1 ? "fill" : "insert_text";
        }

        auto attempt_deadline = overall_deadline;
        if (attempt == 1) {
            const int first_share_ms =
                std::min(FIRST_ATTEMPT_LIMIT_MS, _settings.prompt_input_timeout_ms / 2);
            attempt_deadline =
                std::min(overall_deadline, Clock::now() + std::chrono::milliseconds(first_share_ms));
        }
        const bool confirmed = _poll_prompt_confirmation(candidate, expected, diagnostics, attempt_deadline);
        logging::info("PROMPT_CONFIRMATION: selector=" + candidate.selector + " tag=" + candidate.tag +
                          " method=" + diagnostics.method +
                          " expected_length=" + std::to_string(diagnostics.prompt_expected_length) +
                          " actual_length=" + std::to_string(diagnostics.normalized_actual_length) +
                          " first_phrase=" + log_flag(diagnostics.first_key_phrase_found) + " last_phrase=" +
                          log_flag(diagnostics.last_key_phrase_found) + " confirmed=" + log_flag(confirmed),
                      PROMPT_INPUT_STAGE);

        if (confirmed) {
            if (!_prompt_without_attachment) {
                const AttachmentState attachment = _wait_for_attachment_state();
                diagnostics.record_attachment(attachment);
                if (!attachment.retained())
                    _raise_prompt_failure("ATTACHMENT_LOST_BEFORE_SEND", PROMPT_SUMMARY_ATTACHMENT_LOST,
                                          diagnostics, job_id, source_name);
            }
            const SendButtonState send_button = _send_button_state();
            diagnostics.record_send_button(send_button);
            if (!send_button.ready)
                _raise_prompt_failure("SEND_BUTTON_NOT_ENABLED", PROMPT_SUMMARY_SEND_NOT_ENABLED, diagnostics,
                                      job_id, source_name);
            _attachment_and_prompt.last_prompt_diagnostics = std::move(diagnostics);
            _attachment_and_prompt.last_prompt_job_id = job_id;
            _attachment_and_prompt.last_prompt_source_name = source_name;
            return;
        }
        if (Clock::now() >= overall_deadline) break;
        // Attempt 2 reads back until the overall deadline, so only attempt 1 is followed by this.
        candidate = _select_prompt_input();
        diagnostics.record_input(candidate);
    }

    diagnostics.record_attachment(_read_attachment_state());
    diagnostics.record_send_button(_send_button_state());
    _raise_prompt_failure("PROMPT_NOT_CONFIRMED", SUMMARY_NOT_CONFIRMED, diagnostics, job_id, source_name);
}

std::string ChatGptAutomation::_input_prompt(const PromptInputCandidate& candidate, const std::string& prompt,
                                             int attempt, PromptDiagnostics& diagnostics) {
    const cdp::Locator& element = candidate.locator;
    const int step_timeout_ms = std::min(INPUT_STEP_TIMEOUT_MS, _settings.prompt_input_timeout_ms);
    element.click(step_timeout_ms);

    if (attempt == 1) {
        diagnostics.fill_attempted = true;
        try {
            element.fill("", step_timeout_ms);
            element.fill(prompt, step_timeout_ms);
            dispatch_change(element);
        } catch (const std::exception& failure) {
            logging::debug("Prompt fill failed error_type=" + logging::failure_type_name(failure) +
                               "; alternate input will be attempted",
                           PROMPT_INPUT_STAGE);
        }
        return "fill";
    }

    diagnostics.insert_text_attempted = true;
    // What the first attempt left must go first, or the prompt would be typed after it.
    if (!_clear_prompt_input(candidate, step_timeout_ms, diagnostics)) {
        logging::warning("Prompt input still holds text before the second attempt", PROMPT_INPUT_STAGE);
    }
    try {
        element.insert_text(prompt, step_timeout_ms);
        dispatch_change(element);
        return "insert_text";
    } catch (const std::exception& failure) {
        logging::debug("Locator insert_text failed error_type=" + logging::failure_type_name(failure) +
                           "; using focused page keyboard",
                       PROMPT_INPUT_STAGE);
    }
    _require_page().keyboard().insert_text(prompt, step_timeout_ms);
    dispatch_change(element);
    return "keyboard";
}

// Reads back until the text is confirmed or the deadline passes. With a deadline already past it
// returns false without a single reading, and the diagnostics keep their earlier values.
bool ChatGptAutomation::_poll_prompt_confirmation(const PromptInputCandidate& candidate,
                                                  const std::string& expected, PromptDiagnostics& diagnostics,
                                                  std::chrono::steady_clock::time_point deadline) {
    while (Clock::now() < deadline) {
        _check_stop_required();
        if (_prompt_dom_confirmed(candidate, expected, diagnostics)) return true;
        // The read-back may have run past the deadline, which makes this negative; the clamp turns
        // it into no pause. With 120 ms left and a poll interval of 500 ms the pause is 120 ms.
        // The interval must not be negative, since clamp needs ordered bounds.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        _pause(static_cast<int>(std::clamp<std::int64_t>(left, 0, _settings.prompt_confirmation_poll_ms)));
    }
    return false;
}

bool ChatGptAutomation::_clear_prompt_input(const PromptInputCandidate& candidate, int step_timeout_ms,
                                            PromptDiagnostics& diagnostics) {
    const cdp::Locator& element = candidate.locator;
    try {
        element.press("Control+A", step_timeout_ms);
        element.press("Backspace", step_timeout_ms);
    } catch (const std::exception& failure) {
        logging::debug("Prompt input clear shortcut failed error_type=" + logging::failure_type_name(failure),
                       PROMPT_INPUT_STAGE);
    }
    if (_prompt_read_back(candidate, diagnostics).empty()) return true;
    try {
        element.evaluate(EMPTY_ELEMENT_SCRIPT, nullptr, step_timeout_ms);
    } catch (const std::exception& failure) {
        logging::debug("Prompt input emptying failed error_type=" + logging::failure_type_name(failure),
                       PROMPT_INPUT_STAGE);
    }
    return _prompt_read_back(candidate, diagnostics).empty();
}

bool ChatGptAutomation::_prompt_dom_confirmed(const PromptInputCandidate& candidate,
                                              const std::string& expected, PromptDiagnostics& diagnostics) {
    const std::string actual = _prompt_read_back(candidate, diagnostics);
    const PromptReadBack read_back = compare_prompt_read_back(expected, actual);
    diagnostics.first_key_phrase_found = read_back.first_key_phrase_found;
    diagnostics.last_key_phrase_found = read_back.last_key_phrase_found;
    return read_back.confirmed;
}

std::string ChatGptAutomation::_prompt_read_back(const PromptInputCandidate& candidate,
                                                 PromptDiagnostics& diagnostics) {
    const cdp::Locator& element = candidate.locator;
    std::string value;
    std::string inner_text;
    std::string text_content;
    if (candidate.tag == "input" || candidate.tag == "textarea") {
        try {
            value = element.input_value(READ_BACK_TIMEOUT_MS);
        } catch (const std::exception&) {
            logging::debug("Prompt input_value read failed", PROMPT_INPUT_STAGE);
        }
    }
    if (candidate.contenteditable) {
        inner_text = read_or_empty([&] { return element.inner_text(READ_BACK_TIMEOUT_MS); });
        text_content = read_or_empty([&] { return element.text_content(READ_BACK_TIMEOUT_MS); });
        // Editors differ in what each reading shows; the longer one of each kind counts.
        try {
            const cdp::Json page_read =
                element.evaluate(RICH_TEXT_READ_SCRIPT, nullptr, READ_BACK_TIMEOUT_MS);
            inner_text = longer_of(std::move(inner_text), page_read.value("inner", std::string()));
            text_content = longer_of(std::move(text_content), page_read.value("text", std::string()));
        } catch (const std::exception&) {
            logging::debug("Prompt contenteditable DOM read failed", PROMPT_INPUT_STAGE);
        }
    }
    diagnostics.prompt_dom_input_value_length = code_point_count(value);
    diagnostics.prompt_dom_inner_text_length = code_point_count(inner_text);
    diagnostics.prompt_dom_text_content_length = code_point_count(text_content);

    std::string actual = normalize_prompt_text(value);
    for (const std::string* reading : {&inner_text, &text_content}) {
        std::string normalized = normalize_prompt_text(*reading);
        if (code_point_count(normalized) > code_point_count(actual)) actual = std::move(normalized);
    }
    diagnostics.normalized_actual_length = code_point_count(actual);
    return actual;
}

}  // namespace morvane
