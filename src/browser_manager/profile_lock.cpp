#include "browser_manager/profile_lock.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "browser_manager/browser_log.h"
#include "browser_manager/browser_manager_error.h"
#include "platform/platform.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

constexpr int MAX_TRIES = 2;
constexpr std::size_t OWNER_TEXT_LIMIT = 64;

[[noreturn]] void fail_to_acquire() {
    throw BrowserManagerError("BROWSER_PROFILE_CONFLICT", "Browser profile lock could not be acquired");
}

[[noreturn]] void refuse(std::int64_t owner) {
    if (owner > 0 && platform::is_process_alive(owner)) {
        throw BrowserManagerError("BROWSER_PROFILE_CONFLICT",
                                  "Browser profile is already in use by process " + std::to_string(owner));
    }
    throw BrowserManagerError("BROWSER_PROFILE_CONFLICT", "Browser profile is already in use");
}

/// The process id a lock file holds; -1 when it holds no whole number that fits.
std::int64_t parse_owner(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return -1;
    std::int64_t owner = -1;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto [stop, error] = std::from_chars(begin, end, owner);
    return error == std::errc() && stop == end ? owner : -1;
}

/// A name beside the lock that no other contender uses.
std::filesystem::path staging_path(const std::filesystem::path& lock_path) {
    static std::atomic<unsigned> sequence{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return lock_path.parent_path() /
           path_text::from_utf8(path_text::to_utf8(lock_path.filename()) + "." +
                                std::to_string(platform::current_process_id()) + "." + std::to_string(stamp) +
                                "." + std::to_string(sequence++) + ".tmp");
}

}  // namespace

ProfileLock::ProfileLock(const std::filesystem::path& profile_dir) : _path(profile_dir / FILE_NAME) {
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
        if (try_create()) return;
        try_remove_stale();
    }
    throw BrowserManagerError("BROWSER_PROFILE_CONFLICT", "Browser profile is already in use");
}

ProfileLock::~ProfileLock() { release(); }

bool ProfileLock::try_create() {
    // The file is locked and holds our id before it takes the lock's name, so no reader
    // ever finds the lock empty or unlocked while we live.
    const std::filesystem::path staged = staging_path(_path);
    std::error_code error;
    auto file = platform::LockableFile::open(staged, platform::LockableFile::Mode::CreateNew, error);
    if (!file) fail_to_acquire();
    const auto discard_staged = [&staged] {
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
    };
    if (!file->try_lock() || !file->write_all(std::to_string(platform::current_process_id()))) {
        discard_staged();
        fail_to_acquire();
    }
    switch (platform::rename_no_replace(staged, _path, error)) {
        case platform::RenameOutcome::Renamed:
            _file = std::move(file);
            return true;
        case platform::RenameOutcome::TargetExists:
            discard_staged();
            return false;
        case platform::RenameOutcome::Failed:
            break;
    }
    discard_staged();
    fail_to_acquire();
}

void ProfileLock::try_remove_stale() {
    std::error_code error;
    auto existing = platform::LockableFile::open(_path, platform::LockableFile::Mode::OpenExisting, error);
    if (!existing) {
        // Gone meanwhile: the next try may create it.
        if (error == std::errc::no_such_file_or_directory) return;
        fail_to_acquire();
    }
    const std::int64_t owner = parse_owner(existing->read_head(OWNER_TEXT_LIMIT));
    // A living holder keeps its file locked; so does a contender that is removing it.
    if (!existing->try_lock()) refuse(owner);
    // Replaced since we opened it: that newer lock is someone else's to judge.
    if (!existing->is_at(_path)) return;
    // A lock from a program that does not lock its file is still honoured while its
    // owner runs; our own id in an unlocked file is left from an earlier process.
    if (owner > 0 && owner != platform::current_process_id() && platform::is_process_alive(owner)) refuse(owner);
    // Only a contender holding this file's lock deletes it, and it is still the one at the name.
    std::filesystem::remove(_path, error);
    if (error) fail_to_acquire();
}

void ProfileLock::release() noexcept {
    if (!_file) return;
    // Deleted while still locked, so no contender can judge it stale in between.
    std::error_code error;
    if (_file->is_at(_path)) std::filesystem::remove(_path, error);
    _file.reset();
    if (error) {
        logging::warning("Could not remove profile lock path=" + path_text::to_utf8(_path), in_stage("BROWSER_PROFILE"));
    }
}

}  // namespace morvane
