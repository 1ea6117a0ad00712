// Page-script resources, the log stage and the text forms of the download flow.

#include "chatgpt_automation/download/download_support.h"

#include <QFile>
#include <QString>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "generated_image_download/image_trigger_candidate.h"

// Outside any namespace, as Q_INIT_RESOURCE requires. The scripts live in a
// static library, whose resources must be registered by hand.
static void load_download_resources() {
    Q_INIT_RESOURCE(download_scripts);
}

namespace morvane::download {

// The reference handed out stays valid after the lock is released: a std::map does not move its
// entries when others are added, and no entry is ever erased or overwritten here.
const std::string& page_script(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;
    static std::once_flag resources_loaded;
    // Has to run before the first QFile is opened, since the ":/" path is looked up among the
    // registered resources.
    std::call_once(resources_loaded, load_download_resources);
    const std::lock_guard lock(mutex);
    if (const auto found = cache.find(name); found != cache.end()) return found->second;
    QFile file(":/chatgpt_automation/download/" +
               QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Missing page script resource " + std::string(name));
    // A script that could not be opened has already thrown, so no failed read is cached and the
    // next call for that name tries again.
    return cache.emplace(std::string(name), file.readAll().toStdString()).first->second;
}

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string case_fold(std::string_view text) {
    // Goes through QString because folding byte by byte would only handle ASCII; "Download"
    // becomes "download" and Hangul stays as it is.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

bool contains_any(std::string_view folded_text, const std::vector<std::string_view>& words) {
    for (const std::string_view word : words) {
        // A plain substring test: "app-download-link" contains "download". An empty word would
        // match every text.
        if (folded_text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool aria_disabled_true(const std::optional<std::string>& value) {
    // A missing attribute counts as not disabled; " TRUE " is trimmed and folded to "true" and
    // counts as disabled.
    return value && QString::fromStdString(*value).simplified().toCaseFolded() == QStringLiteral("true");
}

std::string list_text(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    return text + "]";
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    // Output beyond 63 characters is cut rather than written past the buffer; fixed(12.34, 1)
    // gives "12.3".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

nlohmann::ordered_json rounded_box_json(const std::optional<cdp::Box>& box) {
    return box ? box_json(*box) : nlohmann::ordered_json(nullptr);
}

std::string box_text(const std::optional<cdp::Box>& box) {
    if (!box) return "None";
    return "{x=" + fixed(box->x, 1) + ", y=" + fixed(box->y, 1) + ", width=" + fixed(box->width, 1) +
           ", height=" + fixed(box->height, 1) + "}";
}

}  // namespace morvane::download
