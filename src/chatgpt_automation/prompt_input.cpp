// Choosing the composer element: every match of every composer selector is examined
// and ranked; the best usable one takes the prompt.

#include "chatgpt_automation/prompt_input.h"

#include <QString>
#include <algorithm>
#include <cstdio>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

using stages::PROMPT_INPUT_STAGE;

constexpr std::string_view PROMPT_TEST_ID = "data-testid='prompt-textarea'";
constexpr int VISIBILITY_TIMEOUT_MS = 100;
constexpr int CANDIDATE_READ_TIMEOUT_MS = 250;

// What the driver cannot tell of an element: its kind, hiding attributes and the window size.
constexpr const char* ELEMENT_PROBE_SCRIPT = R"JS(
el => ({
  tag: el.tagName.toLowerCase(),
  contenteditable: !!el.isContentEditable || el.getAttribute('contenteditable') === 'true',
  role: el.getAttribute('role') || '',
  aria_hidden: el.getAttribute('aria-hidden') || '',
  hidden: !!el.hidden,
  window_width: window.innerWidth || 0,
  window_height: window.innerHeight || 0,
})
)JS";

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// These are the kinds that _prompt_dom_confirmed can read back, by input value or by rich text; a
// prompt typed into any other element could not be confirmed.
bool usable_kind(const PromptInputCandidate& candidate) {
    return candidate.tag == "input" || candidate.tag == "textarea" || candidate.contenteditable;
}

// Examines one match; nothing when it cannot take the prompt.
std::optional<PromptInputCandidate> examine(cdp::Locator match, const std::string& selector,
                                            std::size_t selector_index) {
    PromptInputCandidate candidate{selector, std::move(match)};
    candidate.visible = candidate.locator.is_visible(VISIBILITY_TIMEOUT_MS);
    candidate.enabled = candidate.locator.is_enabled(CANDIDATE_READ_TIMEOUT_MS);
    candidate.bounding_box = candidate.locator.bounding_box(CANDIDATE_READ_TIMEOUT_MS);
    const cdp::Json probe =
        candidate.locator.evaluate(ELEMENT_PROBE_SCRIPT, nullptr, CANDIDATE_READ_TIMEOUT_MS);
    candidate.tag = probe.value("tag", std::string());
    candidate.contenteditable = probe.value("contenteditable", false);
    candidate.role = probe.value("role", std::string());
    const bool aria_hidden = QString::fromStdString(probe.value("aria_hidden", std::string()))
                                 .compare("true", Qt::CaseInsensitive) == 0;
    const ViewportSize window{probe.value("window_width", 0.0), probe.value("window_height", 0.0)};

    const auto& box = candidate.bounding_box;
    if (!candidate.visible || !candidate.enabled || !usable_kind(candidate) || !box || box->width <= 0 ||
        box->height <= 0 || aria_hidden || probe.value("hidden", false))
        return std::nullopt;
    candidate.score = prompt_input_score(selector_index, selector, *box, window);
    return candidate;
}

}  // namespace

// Touching an edge is not enough: a box at x = -50 with width 50 ends at 0 and is out, and in a
// window 1280 wide x = 1279 is in while 1280 is out.
bool box_in_view(const cdp::Box& box, const ViewportSize& window) {
    if (box.x + box.width <= 0 || box.y + box.height <= 0) return false;
    if (window.width > 0 && box.x >= window.width) return false;
    if (window.height > 0 && box.y >= window.height) return false;
    return true;
}

// A first selector with the test identifier, in view at y = 600 of an 800 high window, scores 100
// + 100 + 30 + 22.5 = 252.5. Without the identifier the most is 160, which a first selector with
// it exceeds even out of view at the top. Each step down the table costs only 2 points, so
// position on the page can outweigh table order.
double prompt_input_score(std::size_t selector_index, const std::string& selector, const cdp::Box& box,
                          const ViewportSize& window) {
    double score = 100.0 - 2.0 * static_cast<double>(selector_index);
    if (selector.find(PROMPT_TEST_ID) != std::string::npos) score += 100;
    if (box_in_view(box, window)) score += 30;
    // The composer sits at the bottom of a chat page; decoys higher up score less.
    if (window.height > 0) score += std::clamp(box.y / window.height * 30.0, 0.0, 30.0);
    return score;
}

// On a full tie this is false, so the candidate found first stays. A missing box counts as y = 0.
bool outranks(const PromptInputCandidate& challenger, const PromptInputCandidate& holder) {
    if (challenger.score != holder.score) return challenger.score > holder.score;
    const double challenger_y = challenger.bounding_box ? challenger.bounding_box->y : 0;
    const double holder_y = holder.bounding_box ? holder.bounding_box->y : 0;
    return challenger_y > holder_y;
}

PromptInputCandidate ChatGptAutomation::_select_prompt_input() {
    cdp::Page& page = _require_page();
    std::optional<PromptInputCandidate> best;
    const auto& table = selectors::MESSAGE_INPUT_SELECTORS;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const std::string selector(table[index]);
        const cdp::Locator matches = page.locator(selector);
        int count = 0;
        try {
            count = matches.count(CANDIDATE_READ_TIMEOUT_MS);
        } catch (const std::exception& failure) {
            logging::debug("Prompt input selector candidate failed selector=" + selector +
                               " error_type=" + logging::failure_type_name(failure),
                           PROMPT_INPUT_STAGE);
            continue;
        }
        // One element matched by several selectors competes under each of their scores.
        for (int match = 0; match < count; ++match) {
            try {
                auto candidate = examine(matches.nth(match), selector, index);
                if (candidate && (!best || outranks(*candidate, *best))) best = std::move(candidate);
            } catch (const std::exception& failure) {
                logging::debug("Prompt input element candidate failed selector=" + selector +
                                   " index=" + std::to_string(match) +
                                   " error_type=" + logging::failure_type_name(failure),
                               PROMPT_INPUT_STAGE);
            }
        }
    }
    if (!best) {
        logging::error("All selector candidates failed name=MESSAGE_INPUT_SELECTORS", PROMPT_INPUT_STAGE);
        _selector_failure("MESSAGE_INPUT_SELECTORS", selectors::MESSAGE_INPUT_SELECTORS,
                          "Message input selector candidates failed");
    }
    logging::info("Selected prompt input selector=" + best->selector + " tag=" + best->tag +
                      " contenteditable=" + log_flag(best->contenteditable) + " role=" + best->role +
                      " score=" + one_decimal(best->score),
                  PROMPT_INPUT_STAGE);
    return std::move(*best);
}

}  // namespace morvane
