#pragma once
// The lock file that keeps a second program instance off a browser profile folder.

#include <filesystem>
#include <optional>

#include "platform/lockable_file.h"

namespace morvane {

/// `.morvane.lock` in a profile folder, holding this process's id and kept open and
/// locked while held, so that the system frees it when the holder dies. Released
/// (deleted and closed) by `release()` or the destructor.
class ProfileLock {
public:
    static constexpr const char* FILE_NAME = ".morvane.lock";

    /// Places the lock with its content in one step, so that no other process ever sees
    /// it empty. A lock whose holder is gone (its file unlocked and its id not a running
    /// process other than this one), or one that holds no usable number, is replaced;
    /// a lock that another contender replaced meanwhile is never deleted. Throws
    /// BrowserManagerError BROWSER_PROFILE_CONFLICT when another holder has it or the
    /// file cannot be created.
    explicit ProfileLock(const std::filesystem::path& profile_dir);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    const std::filesystem::path& path() const noexcept { return _path; }

    /// Deletes and closes the file; a failure to delete is logged. Idempotent.
    void release() noexcept;

private:
    bool try_create();
    void try_remove_stale();

    std::filesystem::path _path;
    std::optional<platform::LockableFile> _file;
};

}  // namespace morvane
