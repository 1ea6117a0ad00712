#include "generated_image_download/announced_downloads.h"

#include <algorithm>
#include <string>

#include "cdp/download.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "generated_image_download/path_text.h"

namespace morvane::collector {
namespace {

constexpr std::string_view PARTIAL_SUFFIX = ".crdownload";
constexpr std::string_view UNCONFIRMED_PREFIX = "Unconfirmed ";

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "name (2).png" for the suggested "name.png": a browser numbers a name that is taken.
bool is_numbered(std::string_view file_name, std::string_view suggested) {
    const std::filesystem::path suggested_path = path_from_utf8(suggested);
    const std::string stem = utf8(suggested_path.stem()) + " (";
    const std::string tail = ")" + utf8(suggested_path.extension());
    if (file_name.size() <= stem.size() + tail.size() || !file_name.starts_with(stem) ||
        !file_name.ends_with(tail))
        return false;
    return all_digits(file_name.substr(stem.size(), file_name.size() - stem.size() - tail.size()));
}

}  // namespace

bool is_download_name(const cdp::Download& download, std::string_view file_name) {
    if (file_name.empty()) return false;
    if (file_name == download.guid()) return true;
    const std::string& suggested = download.suggested_filename();
    return !suggested.empty() && (file_name == suggested || is_numbered(file_name, suggested));
}

bool is_partial_download_name(const cdp::Download& download, std::string_view file_name) {
    if (!file_name.ends_with(PARTIAL_SUFFIX)) return false;
    const std::string_view finished = file_name.substr(0, file_name.size() - PARTIAL_SUFFIX.size());
    if (finished.starts_with(UNCONFIRMED_PREFIX) && all_digits(finished.substr(UNCONFIRMED_PREFIX.size())))
        return true;
    return is_download_name(download, finished);
}

bool is_download_file(const cdp::Download& download, const FileMetadata& file) {
    // The browser gives a download its final name only as it finishes it; a finished
    // file under that name before then, or of a cancelled download, is someone else's.
    if (download.state() != cdp::Download::State::COMPLETED) return false;
    // The browser has said how many bytes it wrote: a file of another size under the
    // same name was put there by someone else.
    if (download.received_bytes() > 0 && static_cast<std::uint64_t>(file.size) != download.received_bytes())
        return false;
    if (is_download_name(download, file.name)) return true;
    return !download.local_path().empty() && utf8(resolve_path(download.local_path())) == file.path;
}

AnnouncedDownloads::AnnouncedDownloads(cdp::Page* page) : _page(page) {
    if (_page == nullptr) return;
    try {
        _listener = _page->on_download([this](const std::shared_ptr<cdp::Download>& download) {
            if (std::none_of(_downloads.begin(), _downloads.end(),
                             [&](const auto& known) { return known == download; }))
                _downloads.push_back(download);
        });
    } catch (const cdp::Error&) {
        // A closed page announces nothing more; the downloads handed over still count.
    }
}

AnnouncedDownloads::~AnnouncedDownloads() {
    if (_page == nullptr || !_listener) return;
    try {
        _page->remove_listener(*_listener);
    } catch (const cdp::Error&) {
        // The page went away with its listeners.
    }
}

void AnnouncedDownloads::add(cdp::Download* download) {
    if (download == nullptr) return;
    if (std::any_of(_downloads.begin(), _downloads.end(),
                    [&](const auto& known) { return known.get() == download; }))
        return;
    // Not announced on this page: the caller keeps it alive (see the declaration).
    _downloads.emplace_back(std::shared_ptr<cdp::Download>(), download);
}

const cdp::Download* AnnouncedDownloads::owner_of(const FileMetadata& file) const {
    for (const auto& download : _downloads)
        if (is_download_file(*download, file)) return download.get();
    return nullptr;
}

void AnnouncedDownloads::cancel_unfinished() const {
    for (const auto& download : _downloads) {
        if (download->state() != cdp::Download::State::IN_PROGRESS) continue;
        try {
            download->cancel();
        } catch (const cdp::Error&) {
            // The browser is gone, and with it the transfer.
        }
    }
}

}  // namespace morvane::collector
