/*
 * Sets up and takes down a BrowserManager and works out which browsers and which profile folder a
 * start may use. The constructor normalises the paths, checks the settings and looks for profile
 * data of an older layout, so the later methods can rely on clean values. From those settings
 * browser_attempts builds the ordered candidates, and profile_dir follows the type that was
 * selected, once there is one. The destructor goes through close when it runs on the owner thread
 * and otherwise leaves the release to the members.
 */
#include "browser_manager/browser_manager.h"

#include <algorithm>
#include <cctype>

#include "browser_manager/browser_log.h"
#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_process.h"
#include "browser_manager/launch.h"
#include "browser_manager/profile_lock.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/page.h"
#include "platform/platform.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

constexpr std::string_view SHARED_PROFILE_ROOT_NAME = "browser_profile";
// Entries a browser writes directly into its profile folder; finding one in the shared root means
// the root itself was used as a profile.
constexpr std::array<const char*, 5> PROFILE_DATA_ENTRIES = {"Default", "Local State", "Preferences", "SingletonLock",
                                                             "SingletonCookie"};

/// Absolute and normalised, without a trailing separator.
std::filesystem::path normalised_absolute(const std::filesystem::path& path) {
    auto result = std::filesystem::absolute(path).lexically_normal();
    // A path ending in a separator has an empty filename(), which would defeat the comparison with
    // the shared root name. "/work/browser_profile/" becomes "/work/browser_profile".
    if (result.filename().empty() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

std::filesystem::path expand_tilde(const std::string& text) {
    if (text == "~") return platform::home_directory();
    // Both the "~" and the separator are cut off, because appending a path that starts with a
    // separator would replace the home folder instead of extending it. A form such as "~name" is
    // not expanded.
    if (text.rfind("~/", 0) == 0 || text.rfind("~\\", 0) == 0)
        return platform::home_directory() / path_text::from_utf8(text.substr(2));
    return path_text::from_utf8(text);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of white space alone becomes empty. Past this check a last character is sure to be
    // found: in "  a b " first is 2 and last is 4, so 3 characters, "a b", are kept.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Ignores ASCII case, so "Browser_Profile" matches too.
bool has_shared_profile_root_name(const std::filesystem::path& root) {
    return ascii_lowered(path_text::to_utf8(root.filename())) == SHARED_PROFILE_ROOT_NAME;
}

}  // namespace

BrowserManager::BrowserManager(const std::filesystem::path& profile_root, const std::filesystem::path& downloads_path,
                               BrowserManagerSettings settings)
    : _profile_root(normalised_absolute(profile_root)),
      _downloads_path(normalised_absolute(downloads_path)),
      _settings(std::move(settings)) {
    if (!is_supported_browser_type(_settings.browser_type))
        throw BrowserManagerError("BROWSER_NOT_FOUND", "Unsupported browser type: " + _settings.browser_type);
    // A path of blanks becomes empty here, so browser_attempts treats it as not set and looks for
    // an installed browser.
    _settings.executable_path = trimmed(_settings.executable_path);
    _settings.explicit_launch_args = validate_launch_args(_settings.explicit_launch_args);
    _legacy_profile_detected = _detect_legacy_profile();
    if (_legacy_profile_detected) {
        logging::warning("legacy_profile_detected profile_root=" + path_text::to_utf8(_profile_root) +
                             "; existing data will not be deleted",
                         in_stage("BROWSER_PROFILE"));
    }
}

BrowserManager::~BrowserManager() {
    // Nothing is held when the manager was never started or has already been closed, so there is
    // nothing to end.
    if (!_lock && !_process && !_context && !_browser) return;
    // close can throw, for example when the process would not end, and an exception leaving a
    // destructor would end the program.
    try {
        // On a foreign thread close would throw THREAD_ERROR and close nothing, so it is not
        // tried.
        if (_owner_thread && *_owner_thread != std::this_thread::get_id()) {
            logging::error("BrowserManager destroyed outside its owner thread", in_stage("BROWSER_CLOSE"));
        } else {
            close(false);
            return;
        }
    } catch (const std::exception& failure) {
        logging::exception("Browser close on destruction failed", failure, in_stage("BROWSER_CLOSE"));
    }
    // What is left is released by the members' own destructors: the process is
    // killed and the lock file removed.
    _disarm_events();
}

// Types get their own subfolders only under the shared root name, so only there do entries
// directly in the root point to the older layout: "browser_profile/Default" counts,
// "browser_profile/chrome/Default" does not. A folder that cannot be examined counts as not legacy
// instead of throwing.
bool BrowserManager::_detect_legacy_profile() const {
    std::error_code error;
    if (!has_shared_profile_root_name(_profile_root) || !std::filesystem::is_directory(_profile_root, error))
        return false;
    return std::any_of(PROFILE_DATA_ENTRIES.begin(), PROFILE_DATA_ENTRIES.end(), [this](const char* entry) {
        std::error_code ignored;
        // A dangling SingletonLock link still counts, so look at the entry itself.
        return std::filesystem::exists(std::filesystem::symlink_status(_profile_root / entry, ignored));
    });
}

// Under the shared root each type has its own folder, for example "browser_profile/chrome". A root
// with another name is itself the profile, whatever the type.
std::filesystem::path BrowserManager::_profile_dir_for(const std::string& type) const {
    return has_shared_profile_root_name(_profile_root) ? _profile_root / path_text::from_utf8(type)
                                                       : _profile_root;
}

std::filesystem::path BrowserManager::profile_dir() const {
    // The answer can change with a start: when a fallback type is selected, its folder replaces
    // that of the requested type.
    return _profile_dir_for(_selected_browser_type.value_or(_settings.browser_type));
}

std::vector<BrowserAttempt> BrowserManager::browser_attempts() const {
    // An explicit executable gives a single attempt under the configured type, even with
    // allow_fallback set. A missing file is an error here, not a reason to look for another
    // browser.
    if (!_settings.executable_path.empty()) {
        const auto executable = expand_tilde(_settings.executable_path);
        std::error_code error;
        if (!std::filesystem::is_regular_file(executable, error)) {
            throw BrowserManagerError("BROWSER_EXECUTABLE_INVALID",
                                      "Browser executable does not exist: " + path_text::to_utf8(executable));
        }
        return {{_settings.browser_type, normalised_absolute(executable)}};
    }
    // The requested type comes first; the others follow in the order of SUPPORTED_BROWSER_TYPES,
    // with the requested one skipped so that it is not tried twice.
    std::vector<std::string> order = {_settings.browser_type};
    if (_settings.allow_fallback) {
        for (const auto type : SUPPORTED_BROWSER_TYPES) {
            if (type != _settings.browser_type) order.emplace_back(type);
        }
    }
    std::vector<BrowserAttempt> attempts;
    for (auto& type : order) {
        // Looked up before the type is moved into the attempt. A type without a found executable
        // stays in the list with an empty one.
        auto executable = discover_browser_executable(type);
        attempts.push_back({std::move(type), std::move(executable)});
    }
    return attempts;
}

void BrowserManager::_emit_status(const std::string& text) const {
    // Calling an empty std::function would throw, so without a handler the text is dropped.
    if (_settings.status_event_handler) _settings.status_event_handler(text);
}

}  // namespace morvane
