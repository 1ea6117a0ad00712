#pragma once
// The downloads the page announced during one download attempt, and the files that
// are theirs. A file in a download folder belongs to a download only when the browser
// announced that download and the file is the one it wrote: the browser's own path
// for it, a name made of its id, or the name it suggested (numbered "name (2).png" as
// browsers do when the name is taken), once the browser has finished it and of the
// size the browser reported. Any other file is someone else's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cdp/events.h"
#include "generated_image_download/download_files.h"

namespace cdp {
class Download;
class Page;
}  // namespace cdp

namespace morvane::collector {

/// Whether `file_name` is a name the browser gives to `download`'s finished file.
bool is_download_name(const cdp::Download& download, std::string_view file_name);

/// Whether `file_name` is a name of `download`'s partial file while the browser
/// writes it ("<name>.crdownload", or "Unconfirmed <number>.crdownload" before the
/// browser has chosen the name).
bool is_partial_download_name(const cdp::Download& download, std::string_view file_name);

/// Whether `file` is the file `download` wrote: the download has finished well, and
/// the file has one of its names or lies at its own path, of the size the browser reported.
bool is_download_file(const cdp::Download& download, const FileMetadata& file);

/// Every download the page announced from construction on, plus those handed over.
class AnnouncedDownloads {
  public:
    /// Listens to `page`'s download events (nothing without a page) until destroyed.
    explicit AnnouncedDownloads(cdp::Page* page);
    ~AnnouncedDownloads();
    AnnouncedDownloads(const AnnouncedDownloads&) = delete;
    AnnouncedDownloads& operator=(const AnnouncedDownloads&) = delete;

    /// Adds a download that another listener caught; a known one is kept once. One
    /// that was never announced here must outlive this object.
    void add(cdp::Download* download);

    /// The downloads in the order they were announced.
    const std::vector<std::shared_ptr<cdp::Download>>& all() const { return _downloads; }

    /// The announced download that wrote `file`, or null: a stranger's file.
    const cdp::Download* owner_of(const FileMetadata& file) const;

    /// Cancels every transfer still running, so none finishes into a download folder
    /// after the attempt gave up; the browser removes their partial files. A browser
    /// that is gone cancels nothing.
    void cancel_unfinished() const;

  private:
    cdp::Page* _page;
    std::optional<cdp::HandlerId> _listener;
    std::vector<std::shared_ptr<cdp::Download>> _downloads;
};

}  // namespace morvane::collector
