#pragma once
// A Windows handle that is ended when it goes out of scope.

#ifdef _WIN32

#include <windows.h>

namespace morvane::platform {

/// Owns `handle` and ends it with `Close` (CloseHandle, FindClose, ...) unless it is
/// INVALID_HANDLE_VALUE.
template <BOOL(WINAPI* Close)(HANDLE)>
class ScopedWindowsHandle {
  public:
    explicit ScopedWindowsHandle(HANDLE handle) : _handle(handle) {}
    ~ScopedWindowsHandle() {
        if (valid()) Close(_handle);
    }
    ScopedWindowsHandle(const ScopedWindowsHandle&) = delete;
    ScopedWindowsHandle& operator=(const ScopedWindowsHandle&) = delete;

    bool valid() const { return _handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return _handle; }

  private:
    HANDLE _handle;
};

/// A file's handle.
using ScopedHandle = ScopedWindowsHandle<::CloseHandle>;

}  // namespace morvane::platform

#endif
