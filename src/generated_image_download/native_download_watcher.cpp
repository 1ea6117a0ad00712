/*
 * Finds files that appeared in a ranked list of folders and waits for them to stop changing. A
 * caller takes snapshot() before the download starts and passes it to candidates() afterwards, so
 * that only the difference counts. The folder order given to the constructor sets the priority
 * between folders. Pausing and stopping go through the callbacks supplied there.
 */
#include "generated_image_download/native_download_watcher.h"

#include <algorithm>
#include <utility>

namespace morvane::collector {
namespace {

// One folder's scores never span this, so an earlier folder always wins.
constexpr double FOLDER_RANK_STEP = 10000.0;

std::vector<std::filesystem::path> paths_of(const std::vector<WatchedDirectory>& directories) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(directories.size());
    for (const WatchedDirectory& directory : directories) paths.push_back(directory.path);
    return paths;
}

}  // namespace

// Too small settings are raised, not rejected: a poll time of 0 becomes 0.01 seconds, and fewer
// than 2 stable checks become 2.
NativeDownloadWatcher::NativeDownloadWatcher(Pause pause, const std::vector<WatchedDirectory>& directories,
                                             double poll_seconds, int stable_checks, StopCallback should_stop)
    : _pause(std::move(pause)),
      _directories(deduplicate_directories(directories)),
      _poll_seconds(std::max(0.01, poll_seconds)),
      _stable_checks(std::max(2, stable_checks)),
      _should_stop(std::move(should_stop)) {}

FileSnapshot NativeDownloadWatcher::snapshot() const {
    return snapshot_files(paths_of(_directories));
}

std::vector<WatchedCandidate> NativeDownloadWatcher::candidates(const FileSnapshot& before,
                                                                std::string_view suggested_filename) const {
    std::vector<WatchedCandidate> all;
    for (std::size_t position = 0; position < _directories.size(); ++position) {
        const WatchedDirectory& directory = _directories[position];
        for (FileCandidate& found : new_file_candidates({directory.path}, before, suggested_filename)) {
            // With a step of 10000, a score of 120 in the second folder becomes -9880 and loses to
            // a score of 5 in the first.
            all.push_back({found.score - FOLDER_RANK_STEP * static_cast<double>(position),
                           std::move(found.path), std::move(found.metadata), directory});
        }
    }
    // A stable sort keeps equally scored files in the order in which they were found.
    std::stable_sort(all.begin(), all.end(),
                     [](const WatchedCandidate& a, const WatchedCandidate& b) { return a.score > b.score; });
    return all;
}

bool NativeDownloadWatcher::wait_file_stable(const std::filesystem::path& path,
                                             double timeout_seconds) const {
    return wait_existing_file_stable(_pause, path, timeout_seconds, _stable_checks, _poll_seconds,
                                     _should_stop);
}

void NativeDownloadWatcher::pause_rest_of_period(std::chrono::steady_clock::time_point poll_started) const {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - poll_started);
    // Counts the work already done against the period: with 500 ms and 120 ms spent it pauses 380
    // ms. After an overrun it still pauses 1 ms, so the pause callback runs on each call and never
    // gets a negative time.
    _pause(std::max(std::chrono::milliseconds(1), poll_interval(_poll_seconds) - spent));
}

void NativeDownloadWatcher::check_stop() const {
    // The namespace has to be spelled out, since the bare name would find this member, which takes
    // no argument.
    collector::check_stop(_should_stop);
}

}  // namespace morvane::collector
