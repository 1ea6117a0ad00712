#pragma once
// Watches the folders a browser downloads into for a file that was not there
// before a click. Polling lists folders and reads file metadata only.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "generated_image_download/collector_wait.h"
#include "generated_image_download/download_files.h"

namespace morvane::collector {

/// A new file in one of the watched folders, with the folder it was found in.
struct WatchedCandidate {
    double score = 0.0;  ///< the file's score less 10000 × the folder's position
    std::string path;
    FileMetadata metadata;
    WatchedDirectory directory;
};

class NativeDownloadWatcher {
  public:
    /// `poll_seconds` is at least 0.01 and `stable_checks` at least 2; smaller values are raised.
    NativeDownloadWatcher(Pause pause, const std::vector<WatchedDirectory>& directories,
                          double poll_seconds = 0.25, int stable_checks = 3, StopCallback should_stop = {});

    /// The watched folders after de-duplication, in the order given.
    const std::vector<WatchedDirectory>& directories() const { return _directories; }
    double poll_seconds() const { return _poll_seconds; }
    int stable_checks() const { return _stable_checks; }

    /// The regular files directly inside the watched folders now.
    FileSnapshot snapshot() const;

    /// The files new against `before`, best first: every file of an earlier
    /// folder before any of a later one, the suggested name ordering files
    /// within a folder.
    std::vector<WatchedCandidate> candidates(const FileSnapshot& before,
                                             std::string_view suggested_filename = {}) const;

    /// wait_existing_file_stable with this watcher's pause, poll period, stable count and stop callback.
    bool wait_file_stable(const std::filesystem::path& path, double timeout_seconds) const;

    /// Waits what is left of the poll period that began at `poll_started` (at
    /// least 1 ms), so a slow listing of a big folder does not stretch the cadence.
    void pause_rest_of_period(std::chrono::steady_clock::time_point poll_started) const;

    /// Throws DownloadCancelled when the stop callback says stop.
    void check_stop() const;

  private:
    Pause _pause;
    std::vector<WatchedDirectory> _directories;
    double _poll_seconds;
    int _stable_checks;
    StopCallback _should_stop;
};

}  // namespace morvane::collector
