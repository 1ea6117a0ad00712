/*
 * Follows one file transfer and lets callers block until it ends. The driver feeds in progress
 * through `update` and the loss of the browser through `abandon`, while the queries for the
 * finished file go through `wait_finished`. That wait pumps the connection, so reports can arrive
 * and change the state during the call.
 */
#include "cdp/download.h"

#include "cdp/errors.h"
#include "cdp/internal.h"
#include "path_text/path_text.h"

namespace cdp {

Download::Download(std::weak_ptr<Connection> connection, std::string guid, std::string url,
                   std::string suggested_filename, std::filesystem::path local_path)
    : _connection(std::move(connection)),
      _guid(std::move(guid)),
      _url(std::move(url)),
      _suggested_filename(std::move(suggested_filename)),
      _local_path(std::move(local_path)) {}

void Download::update(State state, std::uint64_t received_bytes, std::uint64_t total_bytes,
                      const std::optional<std::filesystem::path>& file_path) {
    _state = state;
    _received_bytes = received_bytes;
    _total_bytes = total_bytes;
    // The browser's own word on where the file went beats the name guessed at the start:
    // a browser that names files itself may have chosen another.
    if (file_path && !file_path->empty()) _local_path = *file_path;
}

bool Download::cancel(int timeout_ms) {
    // Tested before the connection, so a finished download still answers true after the browser is
    // gone.
    if (_state != State::IN_PROGRESS) return true;
    const auto connection = _connection.lock();
    if (_abandoned || !connection || !connection->is_open())
        throw TargetClosedError("download.cancel: Browser has been closed");
    // Fixed before the command goes out, so both waits share one budget: if the reply takes 500 of
    // 2000 ms, the pump has 1500 left.
    const Clock::time_point deadline = deadline_after(timeout_ms);
    connection->call({}, "Browser.cancelDownload", {{"guid", _guid}}, timeout_ms);
    connection->pump_until([this] { return _state != State::IN_PROGRESS || _abandoned; }, deadline);
    return _state != State::IN_PROGRESS;
}

void Download::abandon() {
    // A finished download keeps its result, so its file stays available after the browser is gone.
    if (_state == State::IN_PROGRESS) _abandoned = true;
}

void Download::wait_finished(int timeout_ms) {
    if (_state != State::IN_PROGRESS) return;
    const auto connection = _connection.lock();
    if (_abandoned || !connection || !connection->is_open())
        throw TargetClosedError("download: Browser has been closed before the download finished");
    const bool finished = connection->pump_until(
        [this] { return _state != State::IN_PROGRESS || _abandoned; }, deadline_after(timeout_ms));
    // The state comes first: a download that ended just before the connection closed counts as
    // finished. Abandonment also ends the pump with true, so it needs its own test below.
    if (_state != State::IN_PROGRESS) return;
    if (_abandoned || !connection->is_open())
        throw TargetClosedError("download: Browser has been closed before the download finished");
    if (!finished)
        throw TimeoutError("download: Timeout " + std::to_string(timeout_ms) + "ms exceeded waiting for " +
                           _url);
}

std::optional<std::filesystem::path> Download::path(int timeout_ms) {
    wait_finished(timeout_ms);
    // With an error code, a failing file query reads as a missing file instead of throwing.
    std::error_code error;
    if (_state != State::COMPLETED || !std::filesystem::is_regular_file(_local_path, error))
        return std::nullopt;
    return _local_path;
}

std::optional<std::string> Download::failure(int timeout_ms) {
    wait_finished(timeout_ms);
    if (_state == State::CANCELED) return std::string("canceled");
    std::error_code error;
    if (!std::filesystem::is_regular_file(_local_path, error))
        return std::string("the downloaded file is missing");
    return std::nullopt;
}

void Download::save_as(const std::filesystem::path& target, int timeout_ms) {
    const auto local = path(timeout_ms);
    if (!local) throw Error("download.save_as: the download of " + _url + " did not finish");
    std::error_code error;
    // An error here is overwritten by the copy, which itself fails when the folder is missing.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
    std::filesystem::copy_file(*local, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        throw Error("download.save_as: could not write " + path_text::to_utf8(target) + ": " +
                    error.message());
}

}  // namespace cdp
