/*
 * Finds files that are new in a set of folders, ranks them by how likely they are the wanted
 * download, and gives a finished file a free name. Paths are resolved first, and the resolved text
 * becomes the key under which a snapshot and a later listing recognise the same file. A snapshot
 * therefore has to be taken before the download starts and handed back when candidates are sought.
 * At the end, a search for a free name is paired with a rename that refuses to replace, because a
 * name found free can be taken a moment later.
 */
#include "generated_image_download/download_files.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "generated_image_download/image_file_validator.h"
#include "generated_image_download/name_similarity.h"
#include "generated_image_download/path_text.h"
#include "platform/file_names.h"
#include "platform/file_status.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace morvane::collector {
namespace {

// Recency falls in a straight line from 1 to 0 over this span: a file changed 15 seconds ago gets
// 1 - 15/60 = 0.75.
constexpr double RECENCY_WINDOW_NS = 60'000'000'000.0;
// Names offered to the final rename before giving up on writers that keep taking them first.
constexpr int MAX_RENAME_ATTEMPTS = 100;

// The path is stored as given and later serves as the file's key, so the caller must already have
// resolved its folder.
std::optional<FileMetadata> metadata_of(const fs::path& resolved, std::string name) {
    // One status read per file, so a poll costs what a listing costs. A link is never
    // followed: it is not a regular file, so it is never taken for a download.
    const auto status = platform::read_file_status(resolved);
    if (!status || !status->regular) return std::nullopt;
    return FileMetadata{utf8(resolved), std::move(name), static_cast<std::int64_t>(status->size),
                        status->modified_ns, status->identity};
}

// Case-folded UTF-8; plain ASCII (nearly every file name) skips the Unicode tables.
std::string folded(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .toCaseFolded()
            .toStdString();
    }
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool ends_with_any(std::string_view text, const auto& suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](std::string_view suffix) { return text.ends_with(suffix); });
}

// Visits the direct entries of a folder with their resolved path, leaving out
// links: a link in a download folder may point anywhere, and is never a download.
// A folder that cannot be listed yields nothing.
template <typename Visit>
void for_each_entry(const fs::path& directory, Visit&& visit) {
    std::error_code error;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
    // An error while opening or advancing ends the listing; entries visited before it still count.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        // Kept apart from the loop's own error, so that one unreadable entry is skipped instead of
        // ending the whole listing.
        std::error_code entry_error;
        const bool link = entry.is_symlink(entry_error);
        if (entry_error || link) continue;
        // A plain entry of a resolved folder is already its own resolved path.
        visit(entry.path(), utf8(entry.path().filename()));
    }
}

bool is_image_candidate(const fs::path& path, std::string_view name) {
    // The decoder is consulted only when the extension does not settle the matter, which spares
    // opening files with an image extension here.
    return has_image_suffix(name) || decoder_can_verify(path);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool path_taken(const fs::path& path) {
    std::error_code error;
    // A dangling link still occupies the name; an unreadable folder is left to the rename to report.
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
    fs::path expanded = path;
    const std::string text = utf8(path);
    // Only the bare "~" and "~" followed by a separator are expanded; "~name/x" stays as it is.
    // The min keeps the bare "~" legal, since substr(2) on a text of length 1 would throw.
    if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
        expanded = platform::home_directory() /
                   path_from_utf8(std::string_view(text).substr(std::min<std::size_t>(2, text.size())));
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(expanded, error);
    if (error) return expanded.lexically_normal();
    // The weak form accepts a path whose last parts do not exist yet. On failure the purely
    // textual normal form is returned, so these steps report no error.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

FileMetadata file_metadata(const fs::path& path) {
    // The folders on the way are resolved, the file itself is not: a link is no regular file.
    const fs::path absolute = fs::absolute(path);
    // Resolving the whole path would follow a link in its last part and hide from metadata_of that
    // the file is one. A missing parent folder throws here.
    const fs::path resolved = fs::canonical(absolute.parent_path()) / absolute.filename();
    auto metadata = metadata_of(resolved, utf8(resolved.filename()));
    if (!metadata) {
        throw fs::filesystem_error("not a readable regular file", resolved,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return *metadata;
}

std::vector<WatchedDirectory> deduplicate_directories(const std::vector<WatchedDirectory>& directories) {
    std::vector<WatchedDirectory> kept;
    std::unordered_set<std::string> seen;
    for (const WatchedDirectory& directory : directories) {
        fs::path resolved = resolve_path(directory.path);
        // The resolved text decides, so two spellings of one folder collapse into the entry listed
        // first.
        if (!seen.insert(utf8(resolved)).second) continue;
        kept.push_back({directory.kind, std::move(resolved), directory.strategy});
    }
    return kept;
}

FileSnapshot snapshot_files(const std::vector<fs::path>& directories) {
    FileSnapshot snapshot;
    for (const fs::path& directory : directories) {
        for_each_entry(resolve_path(directory), [&](fs::path resolved, std::string name) {
            if (auto metadata = metadata_of(resolved, std::move(name))) {
                // The key needs its own string, because the metadata, path included, is moved in
                // the same call below.
                std::string key = metadata->path;
                snapshot.insert_or_assign(std::move(key), std::move(*metadata));
            }
        });
    }
    return snapshot;
}

std::vector<FileCandidate> new_file_candidates(const std::vector<fs::path>& directories,
                                               const FileSnapshot& before,
                                               std::string_view suggested_filename) {
    const std::u32string suggested_stem = case_folded(file_stem(suggested_filename));
    // Read once, so that all candidates are aged against the same moment.
    const std::int64_t now = now_ns();
    std::vector<FileCandidate> candidates;
    for (const fs::path& directory : directories) {
        for_each_entry(resolve_path(directory), [&](fs::path resolved, std::string name) {
            // The checks run from cheap to costly: the name, then the file status, then the
            // snapshot, and only then opening the file.
            if (has_temp_suffix(name)) return;
            auto metadata = metadata_of(resolved, std::move(name));
            if (!metadata || metadata->size <= 0) return;
            const auto previous = before.find(metadata->path);
            // A known path whose size, time or inode changed goes on as a candidate, so a file
            // overwritten in place is found too.
            if (previous != before.end() && previous->second.same_identity(*metadata)) return;
            if (!is_image_candidate(resolved, metadata->name) || !can_read_one_byte(resolved)) return;

            const double similarity =
                suggested_stem.empty()
                    ? 0.0
                    : similarity_ratio(suggested_stem, case_folded(file_stem(metadata->name)));
            // The absolute value treats a time ahead of the clock like one equally far behind: 30
            // seconds either way gives a recency of 0.5.
            const double age_ns = std::abs(static_cast<double>(now - metadata->mtime_ns));
            const double recency = std::max(0.0, 1.0 - age_ns / RECENCY_WINDOW_NS);
            // With similarity 0.9, an age of 15 seconds and a time of 1.7e18 ns this is 900 + 75 +
            // 1.7 = 976.7. The last term mainly orders files outside the recency window, where the
            // later one wins at equal similarity.
            const double score =
                similarity * 1000.0 + recency * 100.0 + static_cast<double>(metadata->mtime_ns) / 1e18;
            std::string key = metadata->path;
            candidates.push_back({score, std::move(key), std::move(*metadata)});
        });
    }
    // Stable, so equal scores keep the order of the folders and their listing.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FileCandidate& a, const FileCandidate& b) { return a.score > b.score; });
    return candidates;
}

bool has_temp_suffix(std::string_view file_name) {
    return ends_with_any(folded(file_name), TEMP_SUFFIXES);
}

bool has_image_suffix(std::string_view file_name) {
    // Only the last extension counts: "a.png.part" yields ".part" and is no image name.
    const std::string extension = utf8(path_from_utf8(file_name).extension());
    return !extension.empty() &&
           std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), folded(extension)) != IMAGE_SUFFIXES.end();
}

bool can_read_one_byte(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    char byte = 0;
    // An empty file fails as well, since there is no byte to read.
    return file.is_open() && file.read(&byte, 1) && file.gcount() == 1;
}

fs::path unique_result_path(const fs::path& output_directory, std::string_view base_name,
                            std::string_view extension, bool append_result_suffix) {
    // The suffix, the number and the extension are kept whole; a long base gives way.
    std::string_view stem = base_name;
    std::string suffix;
    if (append_result_suffix) {
        // Removed here and added back through the suffix, so "cat_result" gives "cat_result.png"
        // and then "cat_result_001.png", not a doubled "_result".
        if (stem.ends_with(RESULT_SUFFIX)) stem.remove_suffix(RESULT_SUFFIX.size());
        suffix = RESULT_SUFFIX;
    }
    const auto named = [&](const std::string& number) {
        return output_directory /
               path_from_utf8(platform::fit_file_name(stem, suffix + number + std::string(extension)));
    };
    fs::path candidate = named("");
    for (unsigned sequence = 1; path_taken(candidate); ++sequence)
        candidate = named(sequence_suffix(sequence));
    return candidate;
}

std::string sequence_suffix(unsigned sequence) {
    // Room for the underscore, the ten digits of a 32-bit number and the terminator; 7 becomes
    // "_007" and 1000 becomes "_1000".
    char number[16];
    std::snprintf(number, sizeof number, "_%03u", sequence);
    return number;
}

fs::path rename_without_replacing(const fs::path& from, const std::function<fs::path()>& free_name) {
    for (int attempt = 0; attempt < MAX_RENAME_ATTEMPTS; ++attempt) {
        // Asked anew on every attempt, so the function must look at the folder again; one that
        // repeats a taken name uses up the attempts.
        const fs::path target = free_name();
        std::error_code error;
        switch (platform::rename_no_replace(from, target, error)) {
            case platform::RenameOutcome::Renamed:
                return target;
            case platform::RenameOutcome::TargetExists:
                // Continues the for loop, not the switch. Only a taken name is retried; another
                // failure throws at once.
                continue;
            case platform::RenameOutcome::Failed:
                throw fs::filesystem_error("cannot rename", from, target, error);
        }
    }
    throw fs::filesystem_error("no free name", from, std::make_error_code(std::errc::file_exists));
}

}  // namespace morvane::collector
