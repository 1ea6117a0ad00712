/*
 * Decides whether two folders are the same or nested, and refuses a configuration in which one of
 * the KEPT_APART folders overlaps input_dir. Both paths become lists of resolved components, and a
 * folder lies inside another when the other's list is a prefix of its own. The check applies that
 * test in both directions to one table entry after another and throws at the first conflict.
 */
#include "config/folder_overlap.h"

#include <QString>
#include <string>
#include <system_error>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;

/// The path's components after resolving it, without empty ones (a trailing separator).
std::vector<QString> components(const fs::path& path) {
    std::error_code error;
    // weakly_canonical resolves links in the part that exists and keeps the rest, so a folder not
    // created yet can still be compared. If resolving fails, the absolute path is used with its
    // links as written.
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) resolved = fs::absolute(path, error);
    std::vector<QString> parts;
    for (const fs::path& part : resolved.lexically_normal()) {
        const QString text = QString::fromStdString(paths::utf8_string(part));
        if (text.isEmpty()) continue;
#if defined(_WIN32)
        // Windows file names ignore letter case, and either separator names the root.
        parts.push_back(text == QLatin1String("/") ? QStringLiteral("\\") : text.toCaseFolded());
#else
        parts.push_back(text);
#endif
    }
    return parts;
}

// Pairs the key shown in messages with a member pointer, so that one loop can read the folders
// from whichever AppConfig it is given.
struct Kept {
    const char* key;
    fs::path AppConfig::*folder;
};

constexpr Kept KEPT_APART[] = {
    {"output_dir", &AppConfig::output_dir},
    {"completed_dir", &AppConfig::completed_dir},
    {"failed_dir", &AppConfig::failed_dir},
    {"runtime_download_directory", &AppConfig::runtime_download_directory},
};

}  // namespace

bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
    const std::vector<QString> inside = components(inner);
    const std::vector<QString> around = components(outer);
    if (around.size() > inside.size()) return false;
    // Comparing whole components keeps /data/input out of /data/in, which a comparison of text
    // prefixes would not.
    for (std::size_t i = 0; i < around.size(); ++i) {
        if (inside[i] != around[i]) return false;
    }
    return true;
}

void check_folders_apart_from_input(const AppConfig& config) {
    const std::string input = paths::utf8_string(config.input_dir);
    for (const Kept& kept : KEPT_APART) {
        const fs::path& folder = config.*kept.folder;
        const std::string key = kept.key;
        std::string problem;
        // Equal folders pass the test in both directions, so this case comes first; otherwise the
        // next branch would report them as nested.
        if (is_same_or_inside(folder, config.input_dir) && is_same_or_inside(config.input_dir, folder)) {
            problem = "Configuration keys " + key + " and input_dir name the same folder " + input;
        } else if (is_same_or_inside(folder, config.input_dir)) {
            problem = "Configuration key " + key + " names a folder inside input_dir " + input + ": " +
                      paths::utf8_string(folder);
        } else if (is_same_or_inside(config.input_dir, folder)) {
            problem = "Configuration key input_dir names a folder inside " + key + " " +
                      paths::utf8_string(folder) + ": " + input;
        }
        if (!problem.empty()) {
            throw ConfigError(problem + " (its files would be taken as photographs)");
        }
    }
}

}  // namespace morvane
