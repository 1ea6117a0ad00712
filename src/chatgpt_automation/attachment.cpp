// Attaching the photograph, and the two readers that make sure it is still there before
// the message goes out: the attachment state with its settling wait, and the send button.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <span>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::PROMPT_INPUT_STAGE;

using Clock = std::chrono::steady_clock;

// Puts a photograph into the page's file input, waits until the composer shows it as sendable, and
// later re-reads the composer to see whether it is still there. attach_image runs first: it stores
// the file name in _attachment_and_prompt, and _read_attachment_state builds its file name
// selectors from that. _wait_for_attachment_state repeats that read until two in a row agree, and
// keeps the last confirmed signature in the same shared state so that a following wait can finish
// sooner. _send_button_state supplies one of the signals and turns a failed button inspection into
// "not ready".
constexpr std::string_view ATTACHMENT_NOT_CONFIRMED_MESSAGE =
    "Attachment preview or send readiness was not confirmed";
// Bounds of the send button's own reads; the button was just found.
constexpr int SEND_BUTTON_VISIBILITY_TIMEOUT_MS = 100;
constexpr int SEND_BUTTON_READ_TIMEOUT_MS = 250;

// Texts of different length are unequal, because std::equal gets both ends. The casts are needed
// since std::tolower is undefined for negative char values, which bytes above 127 can be.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Goes through u8string so the name is UTF-8 on every platform; path::string() on Windows would
// convert to the narrow code page and could lose characters.
std::string file_name_of(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

bool visible_in(cdp::Page& page, std::string_view selector_name, selectors::SelectorCandidates candidates) {
    return selectors::find_first_visible_selector(page, selector_name, candidates).has_value();
}

// The composer holds the photograph and could send it: shown, removable, uploaded, send enabled.
bool attachment_ready_to_send(cdp::Page& page, std::span<const std::string> name_candidates) {
    // The preview and the file name are alternatives, while the other three conditions must all
    // hold. A visible file name with a remove button and an enabled send button still gives false
    // while upload progress shows.
    const bool preview =
        visible_in(page, "ATTACHMENT_PREVIEW_SELECTORS", selectors::ATTACHMENT_PREVIEW_SELECTORS);
    const bool file_name = selectors::find_first_visible_selector(
                               page, selectors::ATTACHMENT_FILENAME_SELECTORS_NAME, name_candidates)
                               .has_value();
    const bool remove_button =
        visible_in(page, "ATTACHMENT_REMOVE_SELECTORS", selectors::ATTACHMENT_REMOVE_SELECTORS);
    const bool uploading =
        visible_in(page, "UPLOAD_PROGRESS_SELECTORS", selectors::UPLOAD_PROGRESS_SELECTORS);
    const auto send_button =
        selectors::find_first_selector(page, "SEND_BUTTON_SELECTORS", selectors::SEND_BUTTON_SELECTORS);
    // Asked without a catch: a driver failure here is not a page signal.
    const bool send_enabled =
        send_button && send_button->locator.is_enabled(selectors::DEFAULT_LOOKUP_TIMEOUT_MS);
    return (preview || file_name) && remove_button && !uploading && send_enabled;
}

}  // namespace

// The workflow state is reset first because _set_generation_workflow_step ignores a target that is
// not above the current step. Without the reset, a second photograph could not move to
// IMAGE_UPLOADED from a later step.
void ChatGptAutomation::attach_image(const std::filesystem::path& image_path) {
    reset_generation_workflow_state();
    cdp::Page& page = _require_page();

    // The file input is hidden on chat pages: presence is enough, the image-only input first.
    const auto file_input =
        selectors::find_first_selector(page, "FILE_INPUT_SELECTORS", selectors::FILE_INPUT_SELECTORS,
                                       selectors::DEFAULT_LOOKUP_TIMEOUT_MS, false);
    if (!file_input)
        _selector_failure("FILE_INPUT_SELECTORS", selectors::FILE_INPUT_SELECTORS,
                          "File input selector candidates failed");
    // Reached only with an input in hand, since _selector_failure throws. The path is made
    // absolute so that it does not depend on the working directory of whoever opens the file.
    file_input->locator.set_input_files({std::filesystem::absolute(image_path)});

    const std::string file_name = file_name_of(image_path);
    const auto name_candidates = selectors::attachment_filename_selectors(file_name);
    // Bounded by navigation_timeout_ms; attachment_confirmation_timeout_ms limits only the
    // settling wait in _wait_for_attachment_state. The name selectors are built once, outside the
    // repeated test.
    _wait_for([&] { return attachment_ready_to_send(page, name_candidates); },
              _settings.navigation_timeout_ms, std::string(ATTACHMENT_NOT_CONFIRMED_MESSAGE));

    // Stored only after the wait has returned, so later reads look for the name of a photograph
    // that was confirmed.
    _attachment_and_prompt.attached_filename = file_name;
    _set_generation_workflow_step(GenerationWorkflowStep::IMAGE_UPLOADED, "image_upload_confirmed");
}

// Takes one pass over the composer without waiting for agreement. With no usable page every signal
// keeps its false default, so the caller gets a state instead of an exception for a closed page.
AttachmentState ChatGptAutomation::_read_attachment_state() {
    AttachmentSignals seen;
    if (_page_usable()) {
        cdp::Page& page = *_page;
        std::vector<std::string> name_candidates;
        if (!_attachment_and_prompt.attached_filename.empty()) {
            const auto names =
                selectors::attachment_filename_selectors(_attachment_and_prompt.attached_filename);
            name_candidates.assign(names.begin(), names.end());
        }
        seen.preview_visible =
            visible_in(page, "ATTACHMENT_PREVIEW_SELECTORS", selectors::ATTACHMENT_PREVIEW_SELECTORS);
        // With no stored name there are no candidates, so the lookup is skipped and the signal
        // stays false.
        seen.file_name_visible = !name_candidates.empty() &&
                                 selectors::find_first_visible_selector(
                                     page, selectors::ATTACHMENT_FILENAME_SELECTORS_NAME, name_candidates)
                                     .has_value();
        seen.remove_button_visible =
            visible_in(page, "ATTACHMENT_REMOVE_SELECTORS", selectors::ATTACHMENT_REMOVE_SELECTORS);
        seen.chip_visible =
            visible_in(page, "ATTACHMENT_CHIP_SELECTORS", selectors::ATTACHMENT_CHIP_SELECTORS);
        seen.thumbnail_visible =
            visible_in(page, "ATTACHMENT_THUMBNAIL_SELECTORS", selectors::ATTACHMENT_THUMBNAIL_SELECTORS);
        seen.upload_progress_visible =
            visible_in(page, "UPLOAD_PROGRESS_SELECTORS", selectors::UPLOAD_PROGRESS_SELECTORS);
        seen.upload_error_visible =
            visible_in(page, "ERROR_MESSAGE_SELECTORS", selectors::ERROR_MESSAGE_SELECTORS);
    }
    // Stands outside the page check because _send_button_state tests the page itself and returns
    // "not ready" without one.
    seen.send_button_ready = _send_button_state().ready;
    return AttachmentState::from_signals(seen);
}

// Returns early only for a state that is both retained and read twice in a row. With a 250 ms poll
// and no recent memo, an unchanged photograph is confirmed on the second read, after about 250 ms;
// with a recent matching memo the first read is enough.
AttachmentState ChatGptAutomation::_wait_for_attachment_state() {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(_settings.attachment_confirmation_timeout_ms);
    // Starts empty, and an empty optional equals no signature, so without a memo the first read
    // always counts as one.
    std::optional<std::array<bool, 7>> previous_signature;
    int equal_reads = 0;
    AttachmentPromptState& memo = _attachment_and_prompt;
    // A state confirmed within the last poll interval counts as this wait's first read.
    if (memo.last_stable_attachment && memo.last_stable_attachment_at &&
        Clock::now() - *memo.last_stable_attachment_at <=
            std::chrono::milliseconds(_settings.attachment_confirmation_poll_ms)) {
        previous_signature = memo.last_stable_attachment;
        equal_reads = 1;
    }
    AttachmentState state = _read_attachment_state();
    while (true) {
        _check_stop_required();
        // Any changed signal restarts the count at one, because the differing read is itself the
        // first of a possible new pair.
        if (state.signature() == previous_signature) {
            ++equal_reads;
        } else {
            previous_signature = state.signature();
            equal_reads = 1;
        }
        if (state.retained() && equal_reads >= 2) {
            state.stable = true;
            // The memo is renewed on each confirmation, so its age is counted from the latest
            // successful wait.
            memo.last_stable_attachment = state.signature();
            memo.last_stable_attachment_at = Clock::now();
            return state;
        }
        // The cast drops fractions, so less than one millisecond left counts as zero and ends the
        // wait. Negative values after the deadline are raised to zero.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int remaining_ms = static_cast<int>(std::max<std::int64_t>(0, left));
        if (remaining_ms == 0) {
            // At the deadline the state may be stable without being retained: an empty composer
            // that read the same twice gives stable = true. Callers must therefore look at
            // retained() as well.
            state.stable = equal_reads >= 2;
            return state;
        }
        // The pause is cut to the time left, so with 100 ms remaining and a 250 ms poll it asks
        // for 100 ms and one last read follows.
        _pause(std::min(_settings.attachment_confirmation_poll_ms, remaining_ms));
        state = _read_attachment_state();
    }
}

SendButtonState ChatGptAutomation::_send_button_state() {
    if (!_page_usable()) return {};
    auto match =
        selectors::find_first_selector(*_page, "SEND_BUTTON_SELECTORS", selectors::SEND_BUTTON_SELECTORS);
    if (!match) return {};

    // Found is already true and ready still false, so an exception in the reads below leaves a
    // button that exists but may not be used.
    SendButtonState state{match->locator, true, false};
    const cdp::Locator& button = match->locator;
    try {
        const bool visible = button.is_visible(SEND_BUTTON_VISIBILITY_TIMEOUT_MS);
        const bool enabled = button.is_enabled(SEND_BUTTON_READ_TIMEOUT_MS);
        // Only the presence of the attribute counts, as HTML treats disabled as set even with an
        // empty value.
        const bool disabled_attribute =
            button.get_attribute("disabled", SEND_BUTTON_READ_TIMEOUT_MS).has_value();
        // Unlike disabled, this attribute counts by its value: "true" or "TRUE" blocks sending,
        // while "false" or a missing attribute does not.
        const auto aria_disabled = button.get_attribute("aria-disabled", SEND_BUTTON_READ_TIMEOUT_MS);
        const auto box = button.bounding_box(SEND_BUTTON_READ_TIMEOUT_MS);
        const bool uploading =
            visible_in(*_page, "UPLOAD_PROGRESS_SELECTORS", selectors::UPLOAD_PROGRESS_SELECTORS);
        // Every test must agree. A button without a box, or with zero width or height, is not
        // ready even if it reports itself enabled.
        state.ready = visible && enabled && !disabled_attribute &&
                      !(aria_disabled && equals_ignoring_case(*aria_disabled, "true")) && box &&
                      box->width > 0 && box->height > 0 && !uploading;
    } catch (const std::exception&) {
        logging::debug("Send button state inspection failed", PROMPT_INPUT_STAGE);
    }
    return state;
}

}  // namespace morvane
