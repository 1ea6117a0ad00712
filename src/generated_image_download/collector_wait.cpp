/*
 * Paces the collector's polling and decides when a file has stopped changing. Waits go through the
 * page until it raises its first cdp::Error, and through a thread sleep from then on. The
 * stability check takes one signature per poll and counts equal ones in a row, asking the stop
 * callback before it looks at the file.
 */
#include "generated_image_download/collector_wait.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "generated_image_download/download_files.h"
#include "platform/file_status.h"

namespace fs = std::filesystem;

namespace morvane::collector {
namespace {

// Size and modification time of a non-empty regular file; absent otherwise.
struct FileSignature {
    bool present = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileSignature&) const = default;
};

FileSignature signature_of(const fs::path& path) {
    const auto status = platform::read_file_status(path, platform::Links::Followed);
    if (!status || !status->regular || status->size == 0) return {};
    return {true, status->size, status->modified_ns};
}

}  // namespace

void check_stop(const StopCallback& should_stop) {
    if (should_stop && should_stop()) throw DownloadCancelled();
}

Pause::Pause(cdp::Page* page) : _page(page) {}

void Pause::operator()(std::chrono::milliseconds duration) const {
    // Copies of a Pause share this flag, so a page that failed for one copy is skipped by the
    // others too. The wait that failed is made up by the full sleep below.
    if (_page != nullptr && !*_page_failed) {
        try {
            _page->wait_for_timeout(static_cast<int>(duration.count()));
            return;
        } catch (const cdp::Error&) {
            *_page_failed = true;
        }
    }
    std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point deadline_after(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

std::chrono::milliseconds poll_interval(double seconds) {
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000.0)));
}

bool wait_existing_file_stable(const Pause& pause, const fs::path& path, double timeout_seconds,
                               int stable_checks, double poll_seconds, const StopCallback& should_stop) {
    const auto deadline = deadline_after(std::max(poll_seconds, timeout_seconds));
    FileSignature previous;
    int stable_count = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        check_stop(should_stop);
        const FileSignature current = signature_of(path);
        if (!current.present) {
            stable_count = 0;
        } else {
            // The first sighting counts as 1, so stable_checks = 3 needs three equal signatures in
            // a row, with two pauses between them. A change restarts the count at 1, a missing or
            // empty file at 0.
            stable_count = current == previous ? stable_count + 1 : 1;
        }
        previous = current;
        if (stable_count >= stable_checks) return can_read_one_byte(path);
        pause(poll_interval(poll_seconds));
    }
    return false;
}

}  // namespace morvane::collector
