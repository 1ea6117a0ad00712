/*
 * Implements the lockable file on a POSIX descriptor, with flock as the lock. Opening turns the
 * mode into flags and wraps the descriptor in an object; locking, writing, reading and the
 * identity check then use that descriptor until close gives it up. Reads and writes pass their own
 * offsets, so none depends on where an earlier one stopped.
 */
#include "platform/lockable_file.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::platform {

namespace {

int flags_for(LockableFile::Mode mode) {
    switch (mode) {
        case LockableFile::Mode::CreateNew:
            // O_EXCL joins the existence check and the creation in one step, so two contenders
            // cannot both create the name.
            return O_CREAT | O_EXCL;
        case LockableFile::Mode::OpenExisting:
            return 0;
        case LockableFile::Mode::OpenOrCreate:
            return O_CREAT;
    }
    return 0;
}

}  // namespace

std::optional<LockableFile> LockableFile::open(const std::filesystem::path& path, Mode mode,
                                               std::error_code& error) {
    error.clear();
    // O_NOFOLLOW: a link planted at the lock's name is never followed to another file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags_for(mode), 0644);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return LockableFile(fd);
}

void LockableFile::close() noexcept {
    if (_handle != CLOSED) ::close(static_cast<int>(_handle));
    _handle = CLOSED;
}

bool LockableFile::try_lock() {
    // flock locks belong to the open file, so a second open in this process conflicts too.
    return ::flock(static_cast<int>(_handle), LOCK_EX | LOCK_NB) == 0;
}

bool LockableFile::write_all(std::string_view text) {
    const int fd = static_cast<int>(_handle);
    // Emptied first, so that a shorter text leaves no tail of the old one.
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count =
            ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (count < 0 && errno == EINTR) continue;
        // A count of zero makes no progress and would loop forever, so it counts as failure.
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return ::fsync(fd) == 0;
}

std::string LockableFile::read_head(std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::pread(static_cast<int>(_handle), text.data() + filled, limit - filled,
                                      static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR) continue;
        // End of file and errors both stop here and keep what was read: a 20-byte file with limit
        // 64 gives 20 bytes.
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    text.resize(filled);
    return text;
}

bool LockableFile::is_at(const std::filesystem::path& path) const {
    struct stat open_file {};
    struct stat named {};
    // lstat looks at a link itself, so a link at the path does not match even when it leads to
    // this file.
    if (::fstat(static_cast<int>(_handle), &open_file) != 0 || ::lstat(path.c_str(), &named) != 0)
        return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace morvane::platform

#endif
