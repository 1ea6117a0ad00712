#pragma once
// An open file that can hold an exclusive lock which the system drops when the
// file is closed or the process ends, however it ends. Lock files built on it
// never go stale while their holder lives and never outlive it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane::platform {

class LockableFile {
  public:
    enum class Mode {
        CreateNew,     ///< fails when the path exists
        OpenExisting,  ///< fails when it does not
        OpenOrCreate,
    };

    /// Opens `path` for reading and writing; nothing when it cannot, with `error` saying why
    /// (std::errc::file_exists or no_such_file_or_directory for the mode's refusals).
    static std::optional<LockableFile> open(const std::filesystem::path& path, Mode mode,
                                            std::error_code& error);

    LockableFile(LockableFile&& other) noexcept;
    LockableFile& operator=(LockableFile&& other) noexcept;
    LockableFile(const LockableFile&) = delete;
    LockableFile& operator=(const LockableFile&) = delete;
    /// Closes the file, which drops its lock.
    ~LockableFile();

    /// Takes the exclusive lock without waiting. False when any other open file
    /// holds it, in this process or another. Others can still read the content.
    bool try_lock();

    /// Replaces the whole content with `text` and flushes it.
    bool write_all(std::string_view text);

    /// Up to `limit` bytes from the start of the file.
    std::string read_head(std::size_t limit);

    /// Whether `path` still names this very file, not one put in its place since.
    bool is_at(const std::filesystem::path& path) const;

  private:
    // Both an invalid descriptor and INVALID_HANDLE_VALUE.
    static constexpr std::intptr_t CLOSED = -1;

    explicit LockableFile(std::intptr_t handle) : _handle(handle) {}
    void close() noexcept;

    std::intptr_t _handle;
};

}  // namespace morvane::platform
