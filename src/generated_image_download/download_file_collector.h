#pragma once
// Turns whatever a download produced first (the driver's download event, the
// download's file in a watched download folder, or the driver's local copy) into
// one validated image in the output folder under a free name. Only a download the
// page announced after the collector was built supplies a file: a file in a watched
// folder counts only as such a download's own (see AnnouncedDownloads). Every byte
// goes into a hidden ".part" file in the output folder first; only a validated
// file gets a final name, and the final rename never replaces an existing file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generated_image_download/announced_downloads.h"
#include "generated_image_download/collector_wait.h"
#include "generated_image_download/download_files.h"
#include "generated_image_download/download_result.h"
#include "generated_image_download/image_file_validator.h"
#include "generated_image_download/native_download_watcher.h"

namespace cdp {
class Download;
class Page;
}  // namespace cdp

namespace morvane::collector {

using LogCallback = std::function<void(const std::string& line)>;
using EventCallback = std::function<void(const std::string& event_type, const std::string& message)>;

/// Width and height of an image in pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

/// How one collector works; the rules in brackets are applied by the constructor.
struct CollectorSettings {
    std::filesystem::path output_directory;  ///< [made absolute, links resolved]
    std::string desired_basename;            ///< result base name without extension, used unchanged
    std::vector<WatchedDirectory> watched_directories;  ///< [de-duplicated]
    double timeout_seconds = 60.0;                      ///< [at least 1]
    double poll_seconds = 0.25;                         ///< [at least 0.01]
    int stable_checks = 3;                              ///< [at least 2]
    int minimum_image_size = 1;                         ///< [at least 1]
    /// The pixel size of the image the page generated, when known [absent unless both are
    /// above 0]. When the attempt began more than one download, only a file of this size is
    /// the result; a file of another size waits `further_download_grace_seconds` for a
    /// second download before it is taken as the only one.
    std::optional<PixelSize> generated_image_size;
    double further_download_grace_seconds = 1.0;  ///< [at least 0]
    StopCallback should_stop;                     ///< empty: never stop
    LogCallback log;                              ///< empty: lines are dropped
    EventCallback event_callback;                 ///< optional
    bool append_result_suffix = true;             ///< result names end with "_result"
    bool preserve_invalid_bytes = false;          ///< keep refused bytes as "<base>_invalid.bin"
};

/// One download attempt of one photograph. Build it before the click that
/// starts the download, take its snapshot, then call collect once.
class DownloadFileCollector {
  public:
    /// `page` (may be null) is used to wait and to hear of its downloads from now on.
    /// Nothing touches the disk yet.
    DownloadFileCollector(cdp::Page* page, CollectorSettings settings);

    /// The regular files of the watched folders now.
    FileSnapshot snapshot() const { return _watcher.snapshot(); }
    const NativeDownloadWatcher& watcher() const { return _watcher; }
    const CollectorSettings& settings() const { return _settings; }

    /// Runs save-as (with an event without failure), then the watched folders
    /// (against `before`, `discovered_file` first; only files of announced
    /// downloads, also of those announced meanwhile), then the driver's local copy.
    /// Returns the record on success and on ordinary failure (`success` false);
    /// throws DownloadCancelled, after filling the record, when stopped. Throws
    /// std::logic_error when called a second time. A `download` the page did not
    /// announce to this collector must outlive it.
    DownloadResult collect(cdp::Download* download, const FileSnapshot& before,
                           const std::optional<std::filesystem::path>& discovered_file = std::nullopt);

    /// The record as filled so far (also after a cancellation).
    const DownloadResult& result() const { return _result; }

    /// The downloads announced (or handed to collect) so far.
    const AnnouncedDownloads& announced() const { return _announced; }

    /// Cancels the announced transfers that still run, so that none lands in a
    /// download folder after this attempt.
    void cancel_unfinished_downloads() const { _announced.cancel_unfinished(); }

    /// The files the announced downloads left in the watched folders, finished or
    /// partial, that are new against the snapshot given to collect; each once.
    std::vector<std::filesystem::path> download_files() const;

  private:
    bool _try_save_as(cdp::Download& download);
    bool _try_native(const FileSnapshot& before, const std::optional<std::filesystem::path>& discovered_file);
    void _put_discovered_first(std::vector<WatchedCandidate>& candidates,
                               const std::filesystem::path& discovered_file) const;
    void _record_candidates(const std::vector<WatchedCandidate>& candidates);
    bool _try_download_path(cdp::Download& download, bool wait_for_end);
    bool _is_this_download(const cdp::Download& download, const std::filesystem::path& file) const;
    void _note_late_announcement();
    void _refuse_invalid(const std::exception& failure);
    bool _is_generated_image(const ValidatedImage& image);
    void _await_further_download();
    bool _copy_and_finalize(const std::filesystem::path& source, const std::string& strategy,
                            const std::string& source_kind);
    bool _finalize_temp(const std::filesystem::path& temp, const std::string& strategy,
                        std::int64_t source_size, std::int64_t copy_size);
    void _receive_event(cdp::Download& download);
    std::optional<std::string> _download_failure(cdp::Download& download);
    std::filesystem::path _temp_path();
    void _discard_or_preserve_temp();
    void _cleanup_temp();
    DownloadResult _fail(const std::string& code, const std::string& message);
    double _stable_wait_seconds() const;
    void _log(const std::string& line) const;
    void _emit(const std::string& event_type, const std::string& message) const;
    void _update_elapsed();

    CollectorSettings _settings;
    NativeDownloadWatcher _watcher;
    ImageFileValidator _validator;
    AnnouncedDownloads _announced;
    FileSnapshot _before;
    DownloadResult _result;
    std::chrono::steady_clock::time_point _started;
    std::vector<std::string> _produced_files;  ///< preserved ".bin" files: never taken as downloads
    bool _collected = false;
    bool _further_download_awaited = false;
};

}  // namespace morvane::collector
