/*
 * Salvages the number of a top-level "id" from raw text by tracking only nesting depth and whether
 * the scan is inside a string, so broken JSON elsewhere need not stop it.
 */
#include "cdp/message_text.h"

#include <limits>

namespace cdp {

std::optional<int> recover_message_id(std::u16string_view text) {
    int depth = 0;
    bool in_string = false;
    std::size_t start = 0;
    const auto skip_space = [&](std::size_t at) {
        while (at < text.size() &&
               (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r'))
            ++at;
        return at;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (in_string) {
            if (c == u'\\') {
                // Skips the escaped character, so \" does not end the string.
                ++i;
            } else if (c == u'"') {
                in_string = false;
                // At depth 2, as in {"params":{"id":7}}, the key is passed over.
                if (depth != 1 || text.substr(start, i - start) != u"id") continue;
                std::size_t at = skip_space(i + 1);
                // Without a colon, "id" was a value; the scan goes on after its closing quote.
                if (at >= text.size() || text[at] != u':') continue;
                at = skip_space(at + 1);
                long long id = 0;
                std::size_t digits = 0;
                for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9' && digits < 10;
                     ++at, ++digits)
                    id = id * 10 + (text[at] - u'0');
                // A quoted or negative id has no leading digit and gives nothing.
                if (digits == 0 || id > std::numeric_limits<int>::max()) return std::nullopt;
                return static_cast<int>(id);
            }
        } else if (c == u'"') {
            in_string = true;
            start = i + 1;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace cdp
