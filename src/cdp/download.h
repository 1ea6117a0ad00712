#pragma once
// A download started by a page.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace cdp {

class Connection;

/// One download. The browser writes it into the driver's downloads folder; the
/// queries that need the finished file pump events until it has finished,
/// failed or the time-out passed.
class Download {
  public:
    /// Default wait of the queries for the finished file.
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;

    /// State of the transfer as the browser reports it.
    enum class State { IN_PROGRESS, COMPLETED, CANCELED };

    Download(std::weak_ptr<Connection> connection, std::string guid, std::string url,
             std::string suggested_filename, std::filesystem::path local_path);

    /// The name the server or the link proposed (Content-Disposition or `download`).
    const std::string& suggested_filename() const { return _suggested_filename; }
    /// The address the file came from.
    const std::string& url() const { return _url; }
    /// The browser's id of the download.
    const std::string& guid() const { return _guid; }
    /// The current state.
    State state() const { return _state; }
    /// Where the browser writes (or wrote) the file, as far as the driver knows.
    const std::filesystem::path& local_path() const { return _local_path; }
    /// Bytes the browser has written so far; once completed, the size of its file.
    std::uint64_t received_bytes() const { return _received_bytes; }

    /// Waits for the end and returns the local copy's path, or nothing when the
    /// download failed. Throws `TimeoutError`, `TargetClosedError` when the browser went away first.
    std::optional<std::filesystem::path> path(int timeout_ms = DEFAULT_TIMEOUT_MS);
    /// Waits for the end and returns the failure text ("canceled"), or nothing on success.
    std::optional<std::string> failure(int timeout_ms = DEFAULT_TIMEOUT_MS);
    /// Waits for the end and copies the file to `target`, replacing it.
    /// Throws `Error` when the download failed or the copy cannot be written.
    void save_as(const std::filesystem::path& target, int timeout_ms = DEFAULT_TIMEOUT_MS);

    /// Asks the browser to cancel a transfer that is still running (the browser
    /// then removes its partial file) and waits up to `timeout_ms` for it to say
    /// so. Returns whether the download has ended meanwhile, either way. Throws
    /// `TargetClosedError` when the browser is gone.
    bool cancel(int timeout_ms = 2000);

    /// Called by the driver with the browser's progress report; `file_path`, when
    /// the browser names it, is where the finished file lies.
    void update(State state, std::uint64_t received_bytes, std::uint64_t total_bytes,
                const std::optional<std::filesystem::path>& file_path = std::nullopt);
    /// Called by the driver when the browser went away before the end.
    void abandon();

  private:
    void wait_finished(int timeout_ms);

    std::weak_ptr<Connection> _connection;
    std::string _guid;
    std::string _url;
    std::string _suggested_filename;
    std::filesystem::path _local_path;
    State _state = State::IN_PROGRESS;
    std::uint64_t _received_bytes = 0;
    std::uint64_t _total_bytes = 0;
    bool _abandoned = false;
};

}  // namespace cdp
