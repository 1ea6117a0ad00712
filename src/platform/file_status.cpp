/*
 * Copies a modification time by reading it from one file with read_file_status and passing its
 * nanoseconds to set_modified_time, which reports its own failures.
 */
#include "platform/file_status.h"

namespace morvane::platform {

bool copy_modified_time(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& error) {
    const auto status = read_file_status(from, Links::Followed);
    if (!status) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    return set_modified_time(to, status->modified_ns, error);
}

}  // namespace morvane::platform
