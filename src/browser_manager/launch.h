#pragma once
// Pieces of a browser start that need no browser connection: the supported types,
// where installed executables are looked for, the checked command line and a free
// loopback debugging port.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

/// Every browser type, in fallback order.
inline constexpr std::array<std::string_view, 3> SUPPORTED_BROWSER_TYPES = {"chrome", "msedge", "chromium"};
/// Types started as a separate process and attached over CDP.
inline constexpr std::array<std::string_view, 2> EXTERNAL_BROWSER_TYPES = {"chrome", "msedge"};
/// The only address the debugging port is bound to and connected on.
inline constexpr std::string_view CDP_HOST = "127.0.0.1";

/// Switches that weaken the browser; refused when they appear whole and exactly as written.
inline constexpr std::array<std::string_view, 7> FORBIDDEN_LAUNCH_ARGS = {
    "--no-sandbox",
    "--disable-web-security",
    "--disable-setuid-sandbox",
    "--remote-allow-origins=*",
    "--disable-site-isolation-trials",
    "--allow-running-insecure-content",
    "--disable-features=IsolateOrigins,site-per-process",
};

bool is_supported_browser_type(std::string_view type);
bool is_external_browser_type(std::string_view type);

/// Returns `args` unchanged, or throws BrowserManagerError(BROWSER_LAUNCH_FAILED) naming
/// the first forbidden argument (a listed one, or one containing "webdriver" in any case).
std::vector<std::string> validate_launch_args(const std::vector<std::string>& args);

/// A port that was free on 127.0.0.1 a moment ago; the browser binds it itself.
/// Throws BrowserManagerError(CDP_PORT_ALLOCATION_FAILED).
int allocate_local_cdp_port();

/// Ends the browser's switches; what follows is read as an address whatever it looks like.
inline constexpr const char* END_OF_SWITCHES = "--";

/// The complete command line of an external browser: the executable, the switches, then
/// END_OF_SWITCHES and the start address last. Every element is one process argument;
/// no shell is involved.
std::vector<std::string> build_external_browser_args(const std::filesystem::path& executable,
                                                     const std::filesystem::path& profile_dir, int port,
                                                     const std::string& start_url);

/// Looks up an environment variable; absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

/// Windows install locations of `type`, in search order, from ProgramFiles,
/// ProgramFiles(x86) and LOCALAPPDATA (with their usual fallbacks when unset or empty).
std::vector<std::filesystem::path> windows_browser_executable_candidates(std::string_view type,
                                                                         const EnvironmentLookup& environment,
                                                                         const std::filesystem::path& home);

/// Candidate executables of `type` on this system, in search order; none for `chromium`.
std::vector<std::filesystem::path> browser_executable_candidates(std::string_view type);

/// The failure text, in the user's words, of a start that found neither Chrome nor Edge
/// (nor anything else to start): what is missing, what to do, and where it looked.
std::string browsers_not_found_message(const std::vector<std::filesystem::path>& searched);

/// Absolute, normalised path of the first candidate that is a regular file, or absent.
/// Throws std::invalid_argument for a type outside SUPPORTED_BROWSER_TYPES.
std::optional<std::filesystem::path> discover_browser_executable(std::string_view type);

}  // namespace morvane
