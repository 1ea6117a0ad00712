#pragma once
// Waiting until a browser's loopback debugging endpoint answers.

#include <string>

namespace morvane {

class BrowserProcess;

/// Seconds written without trailing zeros: 30 gives "30", 2.5 gives "2.5".
std::string format_seconds(double seconds);

/// Polls GET /json/version on 127.0.0.1:`port` until it answers with status 200.
/// Throws BrowserManagerError CDP_ENDPOINT_TIMEOUT when `timeout_seconds` pass first, or
/// BROWSER_PROCESS_EXITED as soon as a poll finds `process` (when given) ended.
void wait_for_cdp_endpoint(int port, double timeout_seconds, BrowserProcess* process = nullptr);

}  // namespace morvane
