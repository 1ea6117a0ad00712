#pragma once
// Waiting between polls: through the page, so that the driver keeps delivering
// its events (a download event among them) while the collector waits, or a
// plain sleep without a page.

#include <chrono>
#include <filesystem>
#include <memory>

#include "generated_image_download/download_files.h"

namespace cdp {
class Page;
}

namespace morvane::collector {

/// Thrown by every step of a collection when the stop callback says stop. Like
/// the automation's own stop request it does not derive from std::exception,
/// so no handler meant for ordinary failures can swallow it.
class DownloadCancelled {
  public:
    const char* what() const noexcept { return "Download cancelled"; }
};

/// Throws DownloadCancelled when `should_stop` is set and answers yes.
void check_stop(const StopCallback& should_stop);

/// A pause of the collector. With a page the pause is the page's own wait; if
/// the page fails (closed or crashed), this and every later pause is a sleep,
/// since files may still arrive in the download folders.
class Pause {
  public:
    Pause(cdp::Page* page = nullptr);  // NOLINT(google-explicit-constructor): a page is a pause

    void operator()(std::chrono::milliseconds duration) const;

  private:
    cdp::Page* _page;
    std::shared_ptr<bool> _page_failed = std::make_shared<bool>(false);
};

/// The monotonic moment `seconds` from now.
std::chrono::steady_clock::time_point deadline_after(double seconds);

/// A poll period in whole milliseconds, at least 1.
std::chrono::milliseconds poll_interval(double seconds);

/// Waits until `path` is a non-empty regular file whose size and modification
/// time stayed the same over `stable_checks` polls, then answers whether one
/// byte can be read. Gives up (false) after max(poll, timeout) seconds. Checks
/// `should_stop` before every poll. Never reads more than one byte.
bool wait_existing_file_stable(const Pause& pause, const std::filesystem::path& path, double timeout_seconds,
                               int stable_checks, double poll_seconds, const StopCallback& should_stop);

}  // namespace morvane::collector
