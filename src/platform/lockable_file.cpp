/*
 * Hands the open handle from one owner to the next and leaves CLOSED behind, so a moved-from
 * object's destructor closes nothing.
 */
#include "platform/lockable_file.h"

#include <utility>

namespace morvane::platform {

LockableFile::LockableFile(LockableFile&& other) noexcept : _handle(std::exchange(other._handle, CLOSED)) {}

LockableFile& LockableFile::operator=(LockableFile&& other) noexcept {
    if (this != &other) {
        close();
        _handle = std::exchange(other._handle, CLOSED);
    }
    return *this;
}

LockableFile::~LockableFile() {
    close();
}

}  // namespace morvane::platform
