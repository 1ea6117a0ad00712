/*
 * Supplies what a browser start needs before any connection exists: where executables may be,
 * which arguments are refused, a debugging port and the finished command line. Discovery walks the
 * candidate list of the current system and takes the first regular file. The command line is built
 * from a fixed set of switches that still passes through the same argument check as any other
 * list, so a forbidden entry cannot slip in with a later change.
 */
#include "browser_manager/launch.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "browser_manager/browser_manager_error.h"
#include "platform/platform.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Lower-cases a copy and searches anywhere in it, so "--Enable-WebDriver=1" is caught as well as
// the plain word. The unsigned char parameter matters: tolower() is undefined for negative values,
// which bytes beyond ASCII can be.
bool mentions_webdriver(std::string_view arg) {
    std::string lowered(arg);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("webdriver") != std::string::npos;
}

bool is_forbidden(std::string_view arg) { return contains(FORBIDDEN_LAUNCH_ARGS, arg) || mentions_webdriver(arg); }

/// The variable's value, or `fallback` when it is unset or empty.
std::filesystem::path base_folder(const EnvironmentLookup& environment, const std::string& variable,
                                  const std::filesystem::path& fallback) {
    const auto value = environment(variable);
    if (!value || value->empty()) return fallback;
    return path_text::from_utf8(*value);
}

#ifndef _WIN32
std::vector<std::filesystem::path> posix_browser_executable_candidates(std::string_view type) {
    if (type == "chrome") {
        return {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/opt/google/chrome/chrome",
                "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"};
    }
    if (type == "msedge") {
        return {"/usr/bin/microsoft-edge", "/usr/bin/microsoft-edge-stable", "/opt/microsoft/msedge/msedge",
                "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"};
    }
    return {};
}
#endif

}  // namespace

bool is_supported_browser_type(std::string_view type) { return contains(SUPPORTED_BROWSER_TYPES, type); }

bool is_external_browser_type(std::string_view type) { return contains(EXTERNAL_BROWSER_TYPES, type); }

std::vector<std::string> validate_launch_args(const std::vector<std::string>& args) {
    // Stops at the first forbidden argument, so the message names one even when there are more.
    const auto forbidden = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return is_forbidden(arg); });
    if (forbidden != args.end())
        throw BrowserManagerError("BROWSER_LAUNCH_FAILED", "Forbidden browser launch argument: " + *forbidden);
    return args;
}

int allocate_local_cdp_port() {
    QTcpSocket socket;
    // Binding to port 0 makes the system pick a free port, which localPort() then reports.
    if (!socket.bind(QHostAddress(QString::fromUtf8(CDP_HOST.data(), static_cast<qsizetype>(CDP_HOST.size()))), 0) ||
        socket.localPort() == 0)
        throw BrowserManagerError("CDP_PORT_ALLOCATION_FAILED", "Could not allocate a local CDP port");
    const int port = socket.localPort();
    // Given up before returning, because the browser could not bind the port while this socket
    // holds it.
    socket.close();
    return port;
}

std::vector<std::string> build_external_browser_args(const std::filesystem::path& executable,
                                                     const std::filesystem::path& profile_dir, int port,
                                                     const std::string& start_url) {
    // The start address goes through the check with the switches, so an address containing
    // "webdriver" is refused too. It has to stay last, as the separator is inserted just before
    // the final element.
    std::vector<std::string> switches = {
        "--remote-debugging-port=" + std::to_string(port),
        "--remote-debugging-address=" + std::string(CDP_HOST),
        "--user-data-dir=" + path_text::to_utf8(profile_dir),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-session-crashed-bubble",
        start_url,
    };
    // The result has nine elements: the executable, six switches, the separator and the address.
    // _start_external() cuts off the first and the last two to log the switches, so a change of
    // this layout must be made there too.
    std::vector<std::string> command = {path_text::to_utf8(executable)};
    for (auto& arg : validate_launch_args(switches)) command.push_back(std::move(arg));
    // The browser reads no switch after "--", so the address can never act as one.
    command.insert(command.end() - 1, END_OF_SWITCHES);
    return command;
}

std::vector<std::filesystem::path> windows_browser_executable_candidates(std::string_view type,
                                                                         const EnvironmentLookup& environment,
                                                                         const std::filesystem::path& home) {
    // All three folders are worked out before the type is looked at; a type other than chrome and
    // msedge still gets an empty list.
    const auto program_files = base_folder(environment, "ProgramFiles", "C:\\Program Files");
    const auto program_files_x86 = base_folder(environment, "ProgramFiles(x86)", "C:\\Program Files (x86)");
    const auto local_app_data = base_folder(environment, "LOCALAPPDATA", home / "AppData" / "Local");
    if (type == "chrome") {
        const std::filesystem::path chrome = "Google/Chrome/Application/chrome.exe";
        return {program_files / chrome, program_files_x86 / chrome, local_app_data / chrome};
    }
    if (type == "msedge") {
        const std::filesystem::path edge = "Microsoft/Edge/Application/msedge.exe";
        // Edge is looked for in the x86 folder first, the reverse of Chrome's order. Order matters
        // because discovery stops at the first hit.
        return {program_files_x86 / edge, program_files / edge, local_app_data / edge};
    }
    return {};
}

std::vector<std::filesystem::path> browser_executable_candidates(std::string_view type) {
#ifdef _WIN32
    return windows_browser_executable_candidates(type, platform::environment_variable, platform::home_directory());
#else
    return posix_browser_executable_candidates(type);
#endif
}

std::string browsers_not_found_message(const std::vector<std::filesystem::path>& searched) {
    std::string places;
    for (const auto& place : searched) {
        // A copy, because make_preferred() changes the path in place. On Windows it turns forward
        // slashes into backslashes, so the places read as one style.
        auto shown = place;
        places += (places.empty() ? "" : ", ") + path_text::to_utf8(shown.make_preferred());
    }
    return "Chrome과 Edge를 찾지 못했습니다. 둘 중 하나를 설치하거나 \"브라우저 실행 파일\"에 실행 파일을 "
           "지정하세요. 찾아본 곳: " +
           places;
}

std::optional<std::filesystem::path> discover_browser_executable(std::string_view type) {
    // An unknown type is a caller's mistake and throws, while a known type without an installed
    // browser gives an absent result.
    if (!is_supported_browser_type(type))
        throw std::invalid_argument("Unsupported browser_type: " + std::string(type));
    for (const auto& candidate : browser_executable_candidates(type)) {
        std::error_code error;
        // With the error code overload a missing or unreadable candidate simply counts as no file,
        // and the search goes on without an exception.
        if (std::filesystem::is_regular_file(candidate, error))
            return std::filesystem::absolute(candidate, error).lexically_normal();
    }
    return std::nullopt;
}

}  // namespace morvane
