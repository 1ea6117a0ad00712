/*
 * Turns a configured folder into an absolute path, creates it if needed and passes it to a desktop
 * opener, noting each outcome in a report that can be written as one log line. A filesystem error
 * ends the attempt before the opener is called.
 */
#include "ui/folder_open.h"

#include "config/runtime_paths.h"
#include "platform/platform.h"

namespace morvane::ui {
namespace {

std::filesystem::path expand_home(const std::filesystem::path& configured) {
    const std::string text = paths::utf8_string(configured);
    if (text == "~") return platform::home_directory();
    // "~/logs" becomes the home directory plus "logs"; a form such as "~name" is returned
    // unchanged.
    if (text.starts_with("~/") || text.starts_with("~\\"))
        return platform::home_directory() / paths::path_from_utf8(text.substr(2));
    return configured;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string FolderOpenReport::log_line() const {
    return "[FOLDER_OPEN] folder_kind=" + folder_kind +
           " configured_path=" + paths::utf8_string(configured_path) +
           " resolved_path=" + paths::utf8_string(resolved_path) + " exists_before=" + flag(exists_before) +
           " created=" + flag(created) + " result=" + (opened ? "SUCCESS" : "FAILED") + " reason=" + reason;
}

FolderOpenReport open_folder(const std::string& folder_kind, const std::filesystem::path& configured,
                             const DesktopFolderOpener& opener) {
    FolderOpenReport report;
    report.folder_kind = folder_kind;
    report.configured_path = configured;
    std::error_code error;
    // Normalising is textual: "/a/b/../c" becomes "/a/c" without asking the disk.
    report.resolved_path = std::filesystem::absolute(expand_home(configured), error).lexically_normal();
    // One error code runs through the steps, and each later step is skipped once it is set.
    if (!error) report.exists_before = std::filesystem::exists(report.resolved_path, error);
    if (!error && !report.exists_before) {
        report.created = std::filesystem::create_directories(report.resolved_path, error);
    }
    if (error) {
        report.reason = "os_error";
        return report;
    }
    // A refusal here leaves `created` as it was, so the log can show a new folder that wasn't
    // opened.
    report.opened = opener(report.resolved_path);
    report.reason = report.opened ? "opened" : "desktop_service_rejected";
    return report;
}

}  // namespace morvane::ui
