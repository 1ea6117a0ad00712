#pragma once
// The program's configuration record and its file config.json.

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/runtime_paths.h"

namespace morvane {

/// A configuration file that cannot be used: missing, not JSON, not an object,
/// unknown keys, a path key that is not text, or a save that failed.
/// path() names the file or folder concerned (empty when there is none).
class ConfigError : public std::runtime_error {
  public:
    /// Where in the file's text the problem lies: line and column from 1, the column
    /// counted in characters.
    struct TextPlace {
        std::size_t line = 1;
        std::size_t column = 1;
        bool operator==(const TextPlace&) const = default;
    };

    explicit ConfigError(const std::string& message, std::filesystem::path path = {})
        : std::runtime_error(message), _path(std::move(path)) {}
    ConfigError(const std::string& message, TextPlace place, bool single_backslash)
        : std::runtime_error(message), _place(place), _single_backslash(single_backslash) {}

    const std::filesystem::path& path() const noexcept { return _path; }
    const std::optional<TextPlace>& place() const noexcept { return _place; }
    /// The text is no JSON because a backslash in a string starts no escape: a Windows
    /// path written with single backslashes.
    bool single_backslash() const noexcept { return _single_backslash; }

    /// The same failure, naming `path`.
    ConfigError in_file(std::filesystem::path path) const {
        ConfigError located(*this);
        located._path = std::move(path);
        return located;
    }

  private:
    std::filesystem::path _path;
    std::optional<TextPlace> _place;
    bool _single_backslash = false;
};

/// The 48 settings, in the order config.json holds them. Path members hold
/// absolute paths once loaded through load or from_dict; a default-constructed
/// record carries the defaults with their relative paths unresolved.
///
/// A value that config.json gives with another JSON type than its member's
/// (for example a fractional retry_count) is converted for the member where a
/// conversion exists (else the member keeps its default), and to_dict/save
/// write the value exactly as loaded for as long as the member is not changed.
/// The chat service's public start address.
inline constexpr const char* DEFAULT_CHATGPT_URL = "https://chatgpt.com/";

struct AppConfig {
    std::string chatgpt_url = DEFAULT_CHATGPT_URL;
    std::filesystem::path input_dir = "./input";
    std::filesystem::path output_dir = "./output";
    std::filesystem::path completed_dir = "./completed";
    std::filesystem::path failed_dir = "./failed";
    std::filesystem::path browser_profile_dir = "./browser_profile";
    std::filesystem::path runtime_download_directory = "./runtime/downloads";
    std::string browser_type = "chrome";
    std::string browser_executable_path;
    bool allow_browser_fallback = true;
    int browser_start_timeout_seconds = 30;
    int new_chat_timeout_seconds = 15;
    int prompt_input_timeout_seconds = 15;
    double prompt_confirmation_poll_seconds = 0.25;
    int delay_between_jobs_seconds = 120;
    int batch_task_interval_seconds = 0;
    int max_generation_wait_seconds = 600;
    int upload_timeout_seconds = 60;
    int download_timeout_seconds = 120;
    int download_event_grace_seconds = 5;
    double download_poll_interval_seconds = 0.25;
    int download_stable_checks = 3;
    int response_start_timeout_seconds = 120;
    int image_detect_timeout_seconds = 600;
    double image_stable_check_interval_seconds = 1;
    int image_stable_required_count = 2;
    int generation_image_stable_checks = 3;
    double generation_image_poll_interval_seconds = 20.0;
    int generation_action_button_stable_checks = 2;
    double generation_completion_grace_seconds = 2.0;
    bool generation_recheck_after_modal_failure = true;
    int generation_recheck_max_attempts = 1;
    double text_reply_settle_seconds = 10;
    std::string follow_up_prompt;
    double dom_stable_seconds = 2;
    int browser_graceful_shutdown_seconds = 10;
    int retry_count = 1;
    bool headless = false;
    bool use_new_chat_for_each_image = true;
    bool move_source_after_success = true;
    bool move_source_after_failure = false;
    bool pause_batch_on_session_failure = true;
    bool resume_after_usage_limit = true;
    double usage_limit_wait_minutes = 60;
    int usage_limit_max_waits = 3;
    int usage_limit_resume_margin_seconds = 60;
    int usage_limit_max_wait_hours = 24;
    bool notify_on_batch_events = true;

    /// The 48 keys in file order.
    static const std::vector<std::string>& keys();

    /// Reads `path` (default: config.json in the runtime root), or the example
    /// file beside the program when `path` does not exist; relative paths are
    /// resolved against the folder of `path` in both cases. Never writes.
    /// Throws ConfigError.
    static AppConfig load(const std::filesystem::path& path = paths::config_path());

    /// Builds a record from a JSON object; relative paths are resolved against
    /// `base_directory`. Throws ConfigError for a non-object, unknown keys or a
    /// path key that is not text.
    static AppConfig from_dict(const nlohmann::ordered_json& values,
                               const std::filesystem::path& base_directory = paths::project_root());

    /// All 48 keys in file order, paths as text.
    nlohmann::ordered_json to_dict() const;

    /// Writes to_dict to `path` (default: config.json in the runtime root) as
    /// UTF-8 JSON with 2-space indentation and a final newline. The file is
    /// replaced whole: a failed save leaves the previous file as it was.
    /// Throws ConfigError.
    void save(const std::filesystem::path& path = paths::config_path()) const;

    /// Creates the managed folders and the chrome, msedge and chromium profile
    /// folders inside browser_profile_dir. Throws ConfigError naming the folder.
    void ensure_directories() const;

    std::filesystem::path browser_profile_root() const { return browser_profile_dir; }

    /// The six path settings in file order.
    std::vector<std::filesystem::path> managed_directories() const;

  private:
    // Keys whose file value had another JSON type than its member: the value as
    // loaded, and the member's value at load time, to tell whether it changed since.
    std::map<std::string, std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> _kept_as_loaded;
};

}  // namespace morvane
