/*
 * Runs one script pass over the page root and turns the error code it returns into a thrown
 * AutomationFailure. The selector tables and flags travel as one JSON argument, and the answer
 * comes back as one JSON object whose `code` is looked up in a fixed table of known errors. An
 * answer with a `scopeName` first has a diagnostic folder saved and throws with that folder; the
 * others throw directly, with the page's notice text when there is one. A pass that times out
 * counts as no error, while its other exceptions reach the caller.
 */
#include "chatgpt_automation/generation/page_errors.h"

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/page_scripts.h"
#include "chatgpt_automation/log_stages.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

using stages::ERROR_CHECK_STAGE;

// The pass tests a few dozen selectors; a page that cannot answer in this time shows no error.
constexpr int PAGE_ERROR_PASS_TIMEOUT_MS = 3000;
// Enough for a notice and the sentence that says when the limit lifts.
constexpr int PAGE_NOTICE_MAX_LENGTH = 1000;

// Both views point at string literals, so the table needs no storage of its own for the text.
struct KnownError {
    std::string_view code;
    std::string_view message;
};

// The row order decides nothing, because the page has already picked the error; a row only gives
// its code a message. A code without a row ends the check without a throw, so a new code in the
// script needs a row here and a larger array size.
constexpr std::array<KnownError, 7> PAGE_ERRORS = {{
    {"CAPTCHA_REQUIRED", "CAPTCHA detected"},
    {"SECURITY_REQUIRED", "Security verification detected"},
    {"USAGE_LIMIT_REACHED", "Usage limit detected"},
    {"POLICY_REFUSAL", "Policy refusal detected"},
    {"IMAGE_GENERATION_FAILED", "Image generation failed"},
    {"CHATGPT_ERROR", "ChatGPT error response detected"},
    {"CHATGPT_ACTIVE_ERROR_ALERT", "Active ChatGPT error alert detected"},
}};

template <typename Table>
cdp::Json list(const Table& table) {
    // Starts as an array, so an empty table reaches the script as [] and not as null.
    cdp::Json values = cdp::Json::array();
    for (const auto& entry : table) values.push_back(std::string(entry));
    return values;
}

// The script finds its tables by these keys, so a key can only be renamed on both sides at once. A
// null snapshotAssistantCount tells "no snapshot" apart from a snapshot that counted 0 messages.
cdp::Json pass_argument(const PageErrorCheck& check, const MessageSnapshot* before, bool ignore_failed) {
    return {
        {"captcha", list(selectors::CAPTCHA_SELECTORS)},
        {"security", list(check.security_check_selectors)},
        {"assistant", list(selectors::ASSISTANT_MESSAGE_SELECTORS)},
        {"usage", list(selectors::USAGE_LIMIT_SELECTORS)},
        {"policy", list(selectors::POLICY_REFUSAL_SELECTORS)},
        {"failed", list(selectors::IMAGE_GENERATION_FAILED_SELECTORS)},
        {"responseError", list(selectors::RESPONSE_ERROR_SELECTORS)},
        {"activeAlert", list(selectors::ACTIVE_ERROR_ALERT_SELECTORS)},
        {"imageSelectors", list(selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS)},
        {"downloadSelectors", list(selectors::DOWNLOAD_BUTTON_SELECTORS)},
        {"indicatorSelectors", list(selectors::GENERATION_INDICATOR_SELECTORS)},
        {"errorWords", list(PAGE_ERROR_WORDS)},
        {"snapshotAssistantCount", before ? cdp::Json(before->assistant_message_count) : cdp::Json(nullptr)},
        {"ignoreFailed", ignore_failed},
        {"noticeMaxLength", PAGE_NOTICE_MAX_LENGTH},
    };
}

// The artifacts are saved before the throw because the failure carries their folder. The caller
// relies on this never returning: otherwise its loop would go on to throw a second failure without
// the folder.
[[noreturn]] void raise_scoped_error(const PageErrorCheck& check, const KnownError& error,
                                     const cdp::Json& found, bool after_send) {
    ErrorArtifactRequest request;
    request.selector_name = "ACTIVE_RESPONSE_ERROR_SELECTORS";
    // Both selector tables go into one candidate list, since reply errors and page-wide alerts are
    // reported under the same selector name.
    request.selector_candidates = list(selectors::RESPONSE_ERROR_SELECTORS).get<std::vector<std::string>>();
    for (std::string_view selector : selectors::ACTIVE_ERROR_ALERT_SELECTORS)
        request.selector_candidates.emplace_back(selector);
    request.error_message = std::string(error.message);
    request.current_stage = "RESPONSE_ERROR_CHECK";
    request.error_code = std::string(error.code);
    request.error_category = "STOP_REQUIRED";
    // Without an image entry the empty object makes the generated_image fields below read false
    // and 0.
    const cdp::Json image = found.value("image", cdp::Json::object());
    request.fields.set("active_error_selector", found.value("selector", ""))
        .set("active_error_visible", true)
        .set("active_error_bounding_box", true)
        .set("active_error_scope", found.value("scopeName", ""))
        .set("active_error_text_length", found.value("textLength", 0))
        .set("active_error_detected_after_send", after_send)
        .set("new_assistant_exists", found.value("newAssistantExists", false))
        .set("generated_image_exists", image.value("exists", false))
        .set("generated_image_complete", image.value("complete", false))
        .set("generated_image_width", image.value("width", 0))
        .set("generated_image_height", image.value("height", 0))
        .set("generation_indicator_visible", found.value("generationIndicatorVisible", false))
        .set("download_button_found", found.value("downloadButtonFound", false));
    const auto folder = save_error_artifacts(&check.page, check.errors_root, request);
    throw AutomationFailure(classify_error(error.code, error.message), folder);
}

}  // namespace

void PageErrorCheck::raise_page_errors(const MessageSnapshot* before,
                                       bool ignore_image_generation_failed) const {
    cdp::Json found;
    try {
        found = page.locator(":root").evaluate(generation_scripts::page_errors(),
                                               pass_argument(*this, before, ignore_image_generation_failed),
                                               PAGE_ERROR_PASS_TIMEOUT_MS);
    } catch (const cdp::TimeoutError&) {
        logging::debug("Page error check timed out", ERROR_CHECK_STAGE);
        return;
    }
    // Logged before the code is looked at, so selectors that could not be tested leave a trace
    // even when no error was found.
    for (const cdp::Json& selector : found.value("failed", cdp::Json::array()))
        logging::debug("Error selector candidate failed selector=" + selector.get<std::string>(),
                       ERROR_CHECK_STAGE);
    const cdp::Json code = found.value("code", cdp::Json(nullptr));
    if (!code.is_string()) return;
    for (const KnownError& error : PAGE_ERRORS) {
        if (error.code != code.get<std::string>()) continue;
        // A snapshot stands for a check made after sending, which is all that `after_send`
        // records.
        if (found.contains("scopeName")) raise_scoped_error(*this, error, found, before != nullptr);
        AutomationFailure failure(classify_error(error.code, error.message));
        if (const cdp::Json notice = found.value("notice", cdp::Json(nullptr)); notice.is_string()) {
            failure.with_page_notice(notice.get<std::string>());
        }
        throw failure;
    }
}

}  // namespace morvane
