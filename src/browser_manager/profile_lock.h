#pragma once
// The lock file that keeps a second program instance off a browser profile folder.

#include <filesystem>
#include <memory>

class QFile;

namespace morvane {

/// `.morvane.lock` in a profile folder, holding this process's id and kept open while
/// held. Released (closed and deleted) by `release()` or the destructor.
class ProfileLock {
public:
    static constexpr const char* FILE_NAME = ".morvane.lock";

    /// Creates the lock exclusively. A lock left by a process that no longer runs, or one
    /// that holds no number, is replaced. Throws BrowserManagerError BROWSER_PROFILE_CONFLICT
    /// when a running process owns it or the file cannot be created.
    explicit ProfileLock(const std::filesystem::path& profile_dir);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    const std::filesystem::path& path() const noexcept { return _path; }

    /// Closes and deletes the file; a failure to delete is logged. Idempotent.
    void release() noexcept;

private:
    enum class TryResult { Acquired, Exists };
    TryResult try_create();

    std::filesystem::path _path;
    std::unique_ptr<QFile> _file;
};

}  // namespace morvane
