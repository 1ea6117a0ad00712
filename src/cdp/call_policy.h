#pragma once
// What the calls of one page share: the default time-out and the caller's stop test.

#include <functional>

namespace cdp {

/// A caller's test, asked while a call waits: true ends the wait with
/// `StoppedError`. A test that throws ends the wait with its own exception,
/// which the driver lets through unchanged.
using StopTest = std::function<bool()>;

/// Time-out and stop test of a page's calls; a call given `DEFAULT_TIMEOUT`
/// (any negative value) uses the page's default.
struct CallPolicy {
    /// Value meaning "the page's default time-out".
    static constexpr int DEFAULT_TIMEOUT = -1;

    int default_timeout_ms = 30000;
    StopTest stop_test;

    /// `timeout_ms`, or the default for `DEFAULT_TIMEOUT`.
    int resolve(int timeout_ms) const { return timeout_ms < 0 ? default_timeout_ms : timeout_ms; }
};

}  // namespace cdp
