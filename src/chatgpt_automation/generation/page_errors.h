#pragma once
// The page error check: what on the page makes waiting for the image pointless.
// Every code it throws is stop-required, so the photograph ends stopped, not failed.

#include <filesystem>
#include <span>
#include <string>

#include "models/models.h"

namespace cdp {
class Page;
}

namespace morvane {

/// Error words searched case-insensitively in an error element's rendered text.
inline constexpr std::array<std::string_view, 7> PAGE_ERROR_WORDS = {
    "error", "failed", "try again", "something went wrong", "오류", "실패", "문제가 발생",
};

struct PageErrorCheck {
    cdp::Page& page;
    std::span<const std::string> security_check_selectors;
    std::filesystem::path errors_root;

    /// Throws AutomationFailure for the first error the page shows, in this order:
    /// CAPTCHA, security check, then in the reply newer than `before` (the newest reply
    /// without a snapshot) usage limit, policy refusal, failed generation unless ignored
    /// and an error element with error words, then an error alert with error words
    /// anywhere. The last two carry a diagnostic folder. Changes nothing in the page;
    /// selectors that cannot be tested count as not visible.
    void raise_page_errors(const MessageSnapshot* before, bool ignore_image_generation_failed = false) const;
};

}  // namespace morvane
