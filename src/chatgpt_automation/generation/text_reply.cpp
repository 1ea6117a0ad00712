/*
 * Reads a reply in one page pass and, over repeated reads with the caller's clock, tells when its
 * finished text has stayed unchanged long enough to count as the final answer.
 */
#include "chatgpt_automation/generation/text_reply.h"

#include "cdp/locator.h"
#include "chatgpt_automation/generation/page_scripts.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

constexpr int READ_TIMEOUT_MS = 1000;

template <typename... Tables>
cdp::Json selector_list(const Tables&... tables) {
    cdp::Json list = cdp::Json::array();
    (..., [&] {
        for (std::string_view selector : tables) list.push_back(std::string(selector));
    }());
    return list;
}

}  // namespace

TextReplyRead read_text_reply(const cdp::Locator& reply) {
    const cdp::Json tables = {
        {"imageSelectors", selector_list(selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS)},
        {"busySelectors",
         selector_list(selectors::GENERATION_INDICATOR_SELECTORS, selectors::GENERATION_LOADING_SELECTORS)},
        {"stopSelectors",
         selector_list(selectors::STOP_BUTTON_SELECTORS, selectors::GENERATION_INDICATOR_SELECTORS)},
    };
    TextReplyRead read;
    try {
        const cdp::Json value = reply.evaluate(generation_scripts::text_reply(), tables, READ_TIMEOUT_MS);
        if (!value.is_object()) return read;
        // A missing key counts as true, so an incomplete answer keeps the reply underway instead
        // of letting it settle.
        read.underway =
            value.value("hasImage", true) || value.value("busy", true) || value.value("stopControl", true);
        read.text = value.value("text", "");
    } catch (const std::exception&) {
        // Measuring only: an unreadable reply counts as still underway.
    }
    return read;
}

bool TextReplySettle::observe(const TextReplyRead& read, Clock::time_point now) {
    // White space alone is no reply text, so it drops the held text just as a reply underway does.
    if (read.underway || read.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        reset();
        return false;
    }
    // A changed text restarts the clock. With a settle time of 3 s, text A at 0 s, B at 2 s and B
    // at 5 s gives true only at the last look.
    if (!_since || read.text != _text) {
        _text = read.text;
        _since = now;
    }
    return now - *_since >= _settle;
}

std::optional<TextReplySettle::Clock::time_point> TextReplySettle::due() const {
    if (!_since) return std::nullopt;
    return *_since + _settle;
}

}  // namespace morvane
