#include "browser_manager/profile_lock.h"

#include <QFile>

#include <optional>
#include <string>

#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_log.h"
#include "platform/platform.h"

namespace morvane {
namespace {

constexpr int MAX_TRIES = 2;

[[noreturn]] void fail_to_acquire() {
    throw BrowserManagerError("BROWSER_PROFILE_CONFLICT", "Browser profile lock could not be acquired");
}

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

/// The process id written in an existing lock file; -1 when it is unreadable or no number.
std::int64_t read_lock_owner(const std::filesystem::path& path) {
    QFile file(to_qstring(path));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    const qlonglong owner = text.toLongLong(&ok);
    return ok ? owner : -1;
}

}  // namespace

ProfileLock::ProfileLock(const std::filesystem::path& profile_dir) : _path(profile_dir / FILE_NAME) {
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
        if (try_create() == TryResult::Acquired) return;
        const std::int64_t owner = read_lock_owner(_path);
        if (owner > 0 && platform::is_process_alive(owner)) {
            throw BrowserManagerError("BROWSER_PROFILE_CONFLICT",
                                      "Browser profile is already in use by process " + std::to_string(owner));
        }
        // Stale: its owner is gone, or it holds no id at all.
        std::error_code error;
        std::filesystem::remove(_path, error);
        if (error) fail_to_acquire();
    }
    throw BrowserManagerError("BROWSER_PROFILE_CONFLICT", "Browser profile is already in use");
}

ProfileLock::~ProfileLock() { release(); }

ProfileLock::TryResult ProfileLock::try_create() {
    auto file = std::make_unique<QFile>(to_qstring(_path));
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        std::error_code error;
        if (std::filesystem::exists(_path, error)) return TryResult::Exists;
        fail_to_acquire();
    }
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(platform::current_process_id()));
    if (file->write(pid) != pid.size() || !file->flush()) {
        file->close();
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
        fail_to_acquire();
    }
    _file = std::move(file);
    return TryResult::Acquired;
}

void ProfileLock::release() noexcept {
    if (!_file) return;
    _file->close();
    _file.reset();
    std::error_code error;
    std::filesystem::remove(_path, error);
    if (error) {
        logging::warning("Could not remove profile lock path=" + _path.string(), in_stage("BROWSER_PROFILE"));
    }
}

}  // namespace morvane
