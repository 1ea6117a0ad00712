/*
 * Sorts out the files a browser download left behind and moves or deletes them without replacing
 * anything. Paths are first narrowed to those directly inside the runtime folder, then oversized
 * files are deleted, and the rest can be moved into a report's folder. Each step takes a list and
 * returns the list for the next. Trouble with one file is logged as a warning and the remaining
 * files are still handled.
 */
#include "chatgpt_automation/download/raw_downloads.h"

#include <algorithm>
#include <system_error>

#include "chatgpt_automation/download/download_support.h"
#include "generated_image_download/image_file_validator.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "platform/platform.h"

namespace morvane::download {
namespace {

namespace fs = std::filesystem;

/// Whether `path` lies directly inside `folder` (both resolved).
bool directly_inside(const fs::path& path, const fs::path& folder) {
    // Comparing resolved parents admits direct children only: with the folder /dl, the file
    // /dl/a.png matches and /dl/sub/a.png does not. A path that cannot be resolved counts as
    // outside.
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(path, error).parent_path();
    if (error) return false;
    const fs::path resolved_folder = fs::weakly_canonical(folder, error);
    return !error && parent == resolved_folder;
}

/// Copies `from` to the free name `to` and removes `from`; on any failure the copy
/// is removed again and `from` stays.
bool copy_then_remove(const fs::path& from, const fs::path& to, std::error_code& error) {
    if (!fs::copy_file(from, to, fs::copy_options::none, error) || error) {
        std::error_code ignored;
        // With file_exists the target is someone else's file and must stay. After any other error
        // it may be a partial copy of ours.
        if (error != std::errc::file_exists) fs::remove(to, ignored);
        return false;
    }
    if (!fs::remove(from, error) || error) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return false;
    }
    return true;
}

void warn_not_moved(const fs::path& file, const fs::path& folder, const std::string& reason) {
    logging::warning("Raw download could not be moved path=" + path_text::to_utf8(file) +
                         " folder=" + path_text::to_utf8(folder) + " error=" + reason,
                     DOWNLOADING_STAGE);
}

}  // namespace

std::vector<fs::path> in_runtime_folder(const std::vector<collector::WatchedDirectory>& folders,
                                        const std::vector<fs::path>& files) {
    std::vector<fs::path> found;
    for (const fs::path& file : files) {
        const bool inside = std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
            return folder.kind == "runtime" && directly_inside(file, folder.path);
        });
        // Two spellings of one file resolve to the same path, so the first is kept as it was
        // written and the second dropped.
        const fs::path resolved = collector::resolve_path(file);
        const bool seen = std::any_of(found.begin(), found.end(), [&](const fs::path& known) {
            return collector::resolve_path(known) == resolved;
        });
        if (inside && !seen) found.push_back(file);
    }
    return found;
}

std::vector<fs::path> kept_as_evidence(const std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (const fs::path& file : files) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        // A file of exactly the bound is kept, and so is one whose size cannot be read.
        if (!error && size > static_cast<std::uintmax_t>(collector::MAX_DOWNLOAD_BYTES)) {
            // A copy of it beside the report could fill the disk; what it was is in the report.
            remove_raw_download(file);
            continue;
        }
        kept.push_back(file);
    }
    return kept;
}

void remove_raw_download(const fs::path& file) {
    std::error_code error;
    // For a file already gone, remove gives false without an error, so no warning is logged.
    if (!fs::remove(file, error) && error)
        logging::warning("Raw download could not be removed path=" + path_text::to_utf8(file) +
                             " error=" + error.message(),
                         DOWNLOADING_STAGE);
}

std::vector<fs::path> move_files_into(const std::vector<fs::path>& files, const fs::path& folder) {
    std::vector<fs::path> moved;
    std::error_code error;
    for (const fs::path& file : files) {
        // symlink_status does not follow links, so a link is skipped, as are folders and missing
        // files.
        if (!fs::is_regular_file(fs::symlink_status(file, error))) continue;
        if (!fs::create_directories(folder, error) && error) {
            warn_not_moved(file, folder, error.message());
            continue;
        }
        const fs::path target = folder / file.filename();
        // Renamed and TargetExists go on to the next file. Only Failed leaves the switch and tries
        // the copy, which does not replace an existing target either.
        switch (platform::rename_no_replace(file, target, error)) {
            case platform::RenameOutcome::Renamed:
                moved.push_back(target);
                continue;
            case platform::RenameOutcome::TargetExists:
                warn_not_moved(file, folder, "a file of that name is there");
                continue;
            case platform::RenameOutcome::Failed:
                break;
        }
        // The runtime folder may lie on another file system than the diagnostic folders.
        if (copy_then_remove(file, target, error)) {
            moved.push_back(target);
        } else {
            warn_not_moved(file, folder, error.message());
        }
    }
    return moved;
}

}  // namespace morvane::download
