#include "generated_image_download/free_space.h"

namespace morvane::collector {
namespace {

#ifdef _WIN32
// Win32 error values, as a Windows file call reports them in the system category.
constexpr int WINDOWS_ERROR_HANDLE_DISK_FULL = 39;
constexpr int WINDOWS_ERROR_DISK_FULL = 112;
#endif

}  // namespace

std::optional<std::string> lack_of_space(const std::filesystem::path& folder, std::uintmax_t bytes) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error) return std::nullopt;
    const std::uintmax_t needed = bytes + FREE_SPACE_MARGIN_BYTES;
    if (space.available >= needed) return std::nullopt;
    return "Not enough free disk space in the output folder: " + std::to_string(space.available) +
           " bytes free, " + std::to_string(needed) + " needed";
}

bool is_disk_full(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return true;
#ifdef _WIN32
    if (error.category() == std::system_category()) {
        return error.value() == WINDOWS_ERROR_DISK_FULL || error.value() == WINDOWS_ERROR_HANDLE_DISK_FULL;
    }
#endif
    return false;
}

}  // namespace morvane::collector
