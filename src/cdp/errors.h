#pragma once
// Failures of the driver. Every call that fails throws one of these; a
// message names the command (or operation) and the browser's own text.

#include <stdexcept>
#include <string>

namespace cdp {

/// Any failure of the driver: a protocol error, an invalid selector, a page
/// script that threw, a file that does not exist, a call from a foreign thread.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The operation did not finish within its time-out.
class TimeoutError : public Error {
  public:
    using Error::Error;
};

/// The page, its session or the whole connection is gone (closed, crashed,
/// detached or disconnected); such calls fail at once instead of waiting.
class TargetClosedError : public Error {
  public:
    using Error::Error;
};

/// The caller's stop test answered true while the call was waiting.
class StoppedError : public Error {
  public:
    using Error::Error;
};

/// A caller's script lost its document (a navigation replaced it) while it ran;
/// the driver does not run it again, since it may already have had effects.
class ContextDestroyedError : public Error {
  public:
    using Error::Error;
};

}  // namespace cdp
