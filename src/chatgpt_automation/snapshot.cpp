// The message snapshot: counts and identities that later steps compare to find what is new.

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/generation/image_probe.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "models/identity_hash.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::SNAPSHOT_STAGE;

// Bound of the element reads of a snapshot; the element was just matched.
constexpr int REPLY_READ_TIMEOUT_MS = 1000;

// Every img of the page in document order: its loaded source (else its src attribute)
// and natural size.
constexpr const char* IMAGE_SOURCES_SCRIPT = R"JS(
() => Array.from(document.querySelectorAll('img')).map(img => ({
  src: img.currentSrc || img.getAttribute('src') || '',
  width: img.naturalWidth || 0,
  height: img.naturalHeight || 0,
}))
)JS";

constexpr const char* PARENT_IDENTITY_SCRIPT = R"JS(
el => {
  const parent = el.parentElement;
  if (!parent) return '';
  const testid = parent.getAttribute('data-testid');
  return testid ? testid : parent.tagName;
}
)JS";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string ChatGptAutomation::_normalize_image_src(std::string_view src) {
    if (starts_with(src, "http://") || starts_with(src, "https://"))
        return std::string(src.substr(0, src.find_first_of("?#")));
    // Object addresses change on every render; only the natural size tells images apart.
    if (starts_with(src, "blob:")) return "blob:";
    if (starts_with(src, "data:")) return std::string(src.substr(0, src.find(',')));
    return std::string(src);
}

std::vector<std::string> ChatGptAutomation::_image_fingerprints() {
    std::vector<std::string> fingerprints;
    try {
        const cdp::Json images = _require_page().evaluate(IMAGE_SOURCES_SCRIPT);
        for (const cdp::Json& image : images) {
            const std::string normalized = _normalize_image_src(image.value("src", std::string()));
            const auto width = image.value("width", std::int64_t{0});
            const auto height = image.value("height", std::int64_t{0});
            fingerprints.push_back(
                image_request_fingerprint(normalized, static_cast<int>(width), static_cast<int>(height)));
        }
    } catch (const std::exception&) {
        logging::debug("Could not capture image fingerprints", SNAPSHOT_STAGE);
    }
    return fingerprints;
}

MessageSnapshot ChatGptAutomation::capture_snapshot() {
    MessageSnapshot snapshot;
    if (!_page) return snapshot;
    cdp::Page& page = *_page;

    snapshot.assistant_message_count = selectors::count_matches(page, selectors::ASSISTANT_MESSAGE_SELECTORS);
    const auto assistant_selector = selectors::find_first_visible_selector(
        page, "ASSISTANT_MESSAGE_SELECTORS", selectors::ASSISTANT_MESSAGE_SELECTORS);
    std::optional<cdp::Locator> last_reply;
    if (assistant_selector && snapshot.assistant_message_count > 0)
        last_reply = page.locator(*assistant_selector).last();

    if (last_reply) {
        try {
            snapshot.last_assistant_identity =
                short_sha256(last_reply->text_content(REPLY_READ_TIMEOUT_MS));
        } catch (const std::exception&) {
            // The reply went away between the count and the read: identity unknown.
        }
    }
    snapshot.image_fingerprints = _image_fingerprints();
    if (last_reply) {
        try {
            snapshot.last_response_container_identity =
                last_reply->evaluate(PARENT_IDENTITY_SCRIPT, nullptr, REPLY_READ_TIMEOUT_MS)
                    .get<std::string>();
        } catch (const std::exception&) {
            // Container unknown: left absent.
        }
    }

    snapshot.user_message_count = selectors::count_matches(page, selectors::USER_MESSAGE_SELECTORS);
    snapshot.page_image_count = selectors::count_matches(page, selectors::GENERATED_IMAGE_SELECTORS);
    snapshot.total_image_count = static_cast<int>(snapshot.image_fingerprints.size());
    snapshot.download_button_count = selectors::count_matches(page, selectors::DOWNLOAD_BUTTON_SELECTORS);
    return snapshot;
}

}  // namespace morvane
