/*
 * Loads, checks, converts and saves the program's settings through one table that pairs JSON keys
 * with pointers to AppConfig members. Loading reads a bounded amount of text, parses it, rejects
 * unknown keys and a bad start address, then walks the table to fill a record. Paths become
 * absolute on the way in; other values are converted to the member's type, and the original is
 * remembered if it differs. Saving walks the same table and puts the remembered originals back
 * where the member still has its loaded value. Failures in reading, parsing and checking surface
 * as ConfigError carrying the file they concern.
 */
#include "config/app_config.h"

#include <QSaveFile>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "config/config_json.h"
#include "platform/platform.h"

namespace morvane {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using Member = std::variant<std::string AppConfig::*, fs::path AppConfig::*, bool AppConfig::*,
                            int AppConfig::*, double AppConfig::*>;

// The alternative held by the member variant selects the conversion in member_json and assign, so
// a row needs no separate type tag.
struct Setting {
    const char* key;
    Member member;
    // A real whose default the file writes as a whole number (1, not 1.0).
    bool whole_number_default = false;
};

// File order of the keys; the single place that ties a key to its member.
const std::vector<Setting>& settings() {
    // Row order is the order in which to_dict writes and keys() lists. A new member without a row
    // here is neither loaded nor saved, and its key in a file is refused as unknown.
    static const std::vector<Setting> table = {
        {"chatgpt_url", &AppConfig::chatgpt_url},
        {"input_dir", &AppConfig::input_dir},
        {"output_dir", &AppConfig::output_dir},
        {"completed_dir", &AppConfig::completed_dir},
        {"failed_dir", &AppConfig::failed_dir},
        {"browser_profile_dir", &AppConfig::browser_profile_dir},
        {"runtime_download_directory", &AppConfig::runtime_download_directory},
        {"browser_type", &AppConfig::browser_type},
        {"browser_executable_path", &AppConfig::browser_executable_path},
        {"allow_browser_fallback", &AppConfig::allow_browser_fallback},
        {"browser_start_timeout_seconds", &AppConfig::browser_start_timeout_seconds},
        {"new_chat_timeout_seconds", &AppConfig::new_chat_timeout_seconds},
        {"prompt_input_timeout_seconds", &AppConfig::prompt_input_timeout_seconds},
        {"prompt_confirmation_poll_seconds", &AppConfig::prompt_confirmation_poll_seconds},
        {"delay_between_jobs_seconds", &AppConfig::delay_between_jobs_seconds},
        {"batch_task_interval_seconds", &AppConfig::batch_task_interval_seconds},
        {"max_generation_wait_seconds", &AppConfig::max_generation_wait_seconds},
        {"upload_timeout_seconds", &AppConfig::upload_timeout_seconds},
        {"download_timeout_seconds", &AppConfig::download_timeout_seconds},
        {"download_event_grace_seconds", &AppConfig::download_event_grace_seconds},
        {"download_poll_interval_seconds", &AppConfig::download_poll_interval_seconds},
        {"download_stable_checks", &AppConfig::download_stable_checks},
        {"response_start_timeout_seconds", &AppConfig::response_start_timeout_seconds},
        {"image_detect_timeout_seconds", &AppConfig::image_detect_timeout_seconds},
        {"image_stable_check_interval_seconds", &AppConfig::image_stable_check_interval_seconds, true},
        {"image_stable_required_count", &AppConfig::image_stable_required_count},
        {"generation_image_stable_checks", &AppConfig::generation_image_stable_checks},
        {"generation_image_poll_interval_seconds", &AppConfig::generation_image_poll_interval_seconds},
        {"generation_action_button_stable_checks", &AppConfig::generation_action_button_stable_checks},
        {"generation_completion_grace_seconds", &AppConfig::generation_completion_grace_seconds},
        {"generation_recheck_after_modal_failure", &AppConfig::generation_recheck_after_modal_failure},
        {"generation_recheck_max_attempts", &AppConfig::generation_recheck_max_attempts},
        {"text_reply_settle_seconds", &AppConfig::text_reply_settle_seconds, true},
        {"follow_up_prompt", &AppConfig::follow_up_prompt},
        {"dom_stable_seconds", &AppConfig::dom_stable_seconds, true},
        {"browser_graceful_shutdown_seconds", &AppConfig::browser_graceful_shutdown_seconds},
        {"retry_count", &AppConfig::retry_count},
        {"headless", &AppConfig::headless},
        {"use_new_chat_for_each_image", &AppConfig::use_new_chat_for_each_image},
        {"move_source_after_success", &AppConfig::move_source_after_success},
        {"move_source_after_failure", &AppConfig::move_source_after_failure},
        {"pause_batch_on_session_failure", &AppConfig::pause_batch_on_session_failure},
        {"resume_after_usage_limit", &AppConfig::resume_after_usage_limit},
        {"usage_limit_wait_minutes", &AppConfig::usage_limit_wait_minutes, true},
        {"usage_limit_max_waits", &AppConfig::usage_limit_max_waits},
        {"usage_limit_resume_margin_seconds", &AppConfig::usage_limit_resume_margin_seconds},
        {"usage_limit_max_wait_hours", &AppConfig::usage_limit_max_wait_hours},
        {"notify_on_batch_events", &AppConfig::notify_on_batch_events},
    };
    return table;
}

// make_preferred changes the path in place, hence the copy. On Windows it turns "/" into "\", so
// saved paths look native there.
std::string platform_form(const fs::path& path) {
    fs::path copy = path;
    copy.make_preferred();
    return paths::utf8_string(copy);
}

// A leading "~" stands for the home folder only when alone or followed by a slash or backslash;
// "~name" is taken as an ordinary relative name. With base /opt/app, "./input" gives
// /opt/app/input.
fs::path resolve_path(const std::string& text, const fs::path& base) {
    fs::path path = paths::path_from_utf8(text);
    if (text == "~") {
        path = platform::home_directory();
    } else if (text.starts_with("~/") || text.starts_with("~\\")) {
        path = platform::home_directory() / paths::path_from_utf8(text.substr(2));
    }
    // Absolute paths, including those built from the home folder, are returned as written, without
    // resolving links or "..".
    if (path.is_absolute()) {
        return path;
    }
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // remainder, so folders not yet created still resolve. If it fails, the plain joined path is
    // used instead of failing the load.
    std::error_code error;
    const fs::path joined = fs::absolute(base) / path;
    const fs::path canonical = fs::weakly_canonical(joined, error);
    return (error ? joined : canonical).lexically_normal();
}

// The member's JSON form as to_dict writes it.
Json member_json(const AppConfig& config, const Setting& setting) {
    return std::visit(
        [&](auto member) -> Json {
            const auto& value = config.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, fs::path>) {
                return platform_form(value);
            } else if constexpr (std::is_same_v<Value, double>) {
                // For flagged settings 1.0 is written as 1 while 2.5 stays 2.5. The bound of 1e15
                // keeps the cast well inside the 64-bit range and within the whole numbers a
                // double holds exactly.
                if (setting.whole_number_default && value == std::trunc(value) && std::abs(value) < 1e15) {
                    return static_cast<std::int64_t>(value);
                }
                return value;
            } else {
                return value;
            }
        },
        setting.member);
}

// Drops the fraction toward zero, then clamps: 2.9 gives 2, -2.9 gives -2 and 1e12 gives
// 2147483647. The clamp has to come before the cast, since casting a double outside the range of
// int is undefined behaviour.
int to_int(double value) {
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(value), low, high));
}

// Stores a file value into its member, converting between JSON number and
// boolean types; a value with no meaningful conversion leaves the default.
void assign(AppConfig& config, const Setting& setting, const Json& value, const fs::path& base) {
    // The lambda is compiled once per member type, and the if constexpr chain keeps only the
    // branch that fits the target.
    std::visit(
        [&](auto member) {
            auto& target = config.*member;
            using Value = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Value, fs::path>) {
                // Paths are the one kind where a wrong JSON type is an error; the other kinds fall
                // back to the default.
                if (!value.is_string()) {
                    throw ConfigError(std::string("Configuration key ") + setting.key +
                                      " must be a folder path given as text");
                }
                target = resolve_path(value.get<std::string>(), base);
            } else if constexpr (std::is_same_v<Value, std::string>) {
                if (value.is_string()) {
                    target = value.get<std::string>();
                }
            } else if constexpr (std::is_same_v<Value, bool>) {
                if (value.is_boolean()) {
                    target = value.get<bool>();
                } else if (value.is_number()) {
                    // Any number other than zero counts as true, so 0.5 switches the setting on.
                    target = value.get<double>() != 0.0;
                }
            } else if constexpr (std::is_same_v<Value, int>) {
                if (value.is_number()) {
                    target = to_int(value.get<double>());
                } else if (value.is_boolean()) {
                    target = value.get<bool>() ? 1 : 0;
                }
            } else {
                if (value.is_number()) {
                    target = value.get<double>();
                } else if (value.is_boolean()) {
                    target = value.get<bool>() ? 1.0 : 0.0;
                }
            }
        },
        setting.member);
}

// These two limits keep error messages short however many keys, or however long a value, the file
// contains.
constexpr std::size_t LISTED_UNKNOWN_KEYS = 10;
constexpr std::size_t QUOTED_VALUE_BYTES = 80;

std::string read_config_text(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Tested before the error code, because a missing target may set that code as well and would
    // then get the general message. fs::status follows links, so the type is that of the link's
    // target.
    if (status.type() == fs::file_type::not_found) {
        // Reached only through a link: config.json itself exists.
        throw ConfigError("The configuration file is a link to a file that does not exist", file);
    }
    if (error) throw ConfigError("Cannot read the configuration file: " + error.message(), file);
    // Turns away folders, pipes and devices before opening them; opening a pipe could block.
    if (!fs::is_regular_file(status)) throw ConfigError("The configuration file is not a regular file", file);

    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw ConfigError("Cannot read the configuration file", file);
    // One byte more than allowed tells a file that is too large, whatever its size claims.
    std::string text(MAX_CONFIG_FILE_BYTES + 1, '\0');
    // A file shorter than the buffer sets the end and fail flags, which is the normal case. Only
    // bad() marks a real read error, and gcount tells how many bytes arrived.
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (stream.bad()) throw ConfigError("Cannot read the configuration file", file);
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (text.size() > MAX_CONFIG_FILE_BYTES) {
        throw ConfigError(
            "The configuration file is larger than " + std::to_string(MAX_CONFIG_FILE_BYTES) + " bytes",
            file);
    }
    return text;
}

std::string unknown_keys_message(std::vector<std::string> unknown) {
    // Takes the list by value because it reorders it. Only the alphabetically first ten need
    // sorting: twelve unknown keys give ten names followed by " and 2 more".
    const std::size_t listed = std::min(unknown.size(), LISTED_UNKNOWN_KEYS);
    std::partial_sort(unknown.begin(), unknown.begin() + static_cast<std::ptrdiff_t>(listed), unknown.end());
    std::string message = "Unknown configuration keys: ";
    for (std::size_t i = 0; i < listed; ++i) {
        message += (i == 0 ? "" : ", ") + quoted_excerpt(unknown[i], QUOTED_VALUE_BYTES);
    }
    if (unknown.size() > listed) message += " and " + std::to_string(unknown.size() - listed) + " more";
    return message;
}

// The browser is started with this address on its command line: only a web
// address can ever be there.
void check_start_address(const Json& value) {
    // A value that is not text passes here because assign then leaves the default address in
    // place.
    if (!value.is_string()) return;
    const std::string text = value.get<std::string>();
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        throw ConfigError("Configuration key chatgpt_url must be an absolute http or https address, not \"" +
                          quoted_excerpt(text, QUOTED_VALUE_BYTES) + "\"");
    }
}

}  // namespace

const std::vector<std::string>& AppConfig::keys() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const Setting& setting : settings()) {
            result.emplace_back(setting.key);
        }
        return result;
    }();
    return names;
}

AppConfig AppConfig::load(const fs::path& path) {
    fs::path source = path;
    std::error_code error;
    // A link that leads nowhere is a broken config.json, not a missing one.
    if (!fs::exists(fs::symlink_status(path, error))) {
        source = paths::example_config_path();
        if (!fs::exists(source, error)) {
            throw ConfigError(
                "Configuration file not found, and neither is the example file " + paths::utf8_string(source),
                path);
        }
    }
    try {
        // The base is the folder of the requested path even when the example file is read.
        // fs::absolute comes first because a bare "config.json" has an empty parent path.
        return from_dict(parse_config_json(read_config_text(source)), fs::absolute(path).parent_path());
    } catch (const ConfigError& failure) {
        // Parsing works on text alone and knows no file, so the name is added here. It is the file
        // actually read, which may be the example.
        throw failure.in_file(source);
    }
}

AppConfig AppConfig::from_dict(const Json& values, const fs::path& base_directory) {
    if (!values.is_object()) {
        throw ConfigError("The configuration's top level is not a JSON object");
    }
    const std::unordered_set<std::string> known(keys().begin(), keys().end());
    // Unknown keys are gathered before throwing, so one message covers them together instead of
    // one per attempt.
    std::vector<std::string> unknown;
    for (const auto& item : values.items()) {
        if (!known.contains(item.key())) {
            unknown.push_back(item.key());
        }
    }
    if (!unknown.empty()) {
        throw ConfigError(unknown_keys_message(std::move(unknown)));
    }
    if (const auto address = values.find("chatgpt_url"); address != values.end()) {
        check_start_address(*address);
    }

    AppConfig config;
    for (const Setting& setting : settings()) {
        const auto found = values.find(setting.key);
        const bool is_path = std::holds_alternative<fs::path AppConfig::*>(setting.member);
        if (found == values.end()) {
            // The default takes a detour through its JSON text because assign accepts JSON, which
            // gives it the same resolution as a path from the file.
            if (is_path) {
                // Defaults are relative and resolve against the base folder too.
                assign(config, setting, member_json(config, setting), base_directory);
            }
            continue;
        }
        assign(config, setting, *found, base_directory);
        // Paths are left out: they are meant to change on loading and are saved in resolved form.
        if (!is_path) {
            const Json stored = member_json(config, setting);
            // Types are compared too, since the JSON library holds 1 and 1.0 equal. A retry_count
            // of 1.5 is stored as 1 and remembered as the pair 1.5 and 1. An ordinary 3 is
            // recorded as well, because the parser makes it unsigned while an int member yields a
            // signed number.
            if (stored.type() != found->type() || stored != *found) {
                config._kept_as_loaded[setting.key] = {*found, stored};
            }
        }
    }
    return config;
}

Json AppConfig::to_dict() const {
    Json result = Json::object();
    for (const Setting& setting : settings()) {
        Json value = member_json(*this, setting);
        const auto kept = _kept_as_loaded.find(setting.key);
        // With retry_count loaded from 1.5, a member still at 1 writes 1.5 again, while a member
        // changed to 2 writes 2. Setting it back to 1 brings 1.5 back.
        if (kept != _kept_as_loaded.end() && kept->second.second == value) {
            value = kept->second.first;
        }
        result[setting.key] = std::move(value);
    }
    return result;
}

void AppConfig::save(const fs::path& path) const {
    // The text is complete before the disk is touched. The strict handler throws on a string that
    // is not valid UTF-8, which leaves the existing file alone.
    const std::string text = to_dict().dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
    std::error_code error;
    if (path.has_parent_path()) {
        // The error is not examined here: if the folder could not be made, opening the file below
        // fails and reports it.
        fs::create_directories(path.parent_path(), error);
    }
    // QSaveFile writes a temporary file beside the target and renames it over
    // the target only after every byte is written, so no half file remains.
    QSaveFile file(QString::fromStdString(paths::utf8_string(path)));
    if (!file.open(QIODevice::WriteOnly)) {
        throw ConfigError("Cannot write the configuration file: " + file.errorString().toStdString(), path);
    }
    const auto size = static_cast<qint64>(text.size());
    // A short write skips commit, and QSaveFile then discards its temporary file when it is
    // destroyed.
    if (file.write(text.data(), size) != size || !file.commit()) {
        throw ConfigError("Cannot write the configuration file: " + file.errorString().toStdString(), path);
    }
}

void AppConfig::ensure_directories() const {
    std::vector<fs::path> folders = managed_directories();
    for (const char* browser : {"chrome", "msedge", "chromium"}) {
        folders.push_back(browser_profile_dir / browser);
    }
    for (const fs::path& folder : folders) {
        std::error_code error;
        // An existing folder is no error, so repeated calls are fine. The first failure ends the
        // loop, and folders made before it stay.
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder)) {
            throw ConfigError("Cannot create folder: " + (error ? error.message() : "a file has its name"),
                              folder);
        }
    }
}

// Returns copies in table order; on a record that was not loaded they are still relative.
std::vector<fs::path> AppConfig::managed_directories() const {
    return {input_dir,  output_dir,          completed_dir,
            failed_dir, browser_profile_dir, runtime_download_directory};
}

}  // namespace morvane
