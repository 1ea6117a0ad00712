# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, for std::thread).
# The prefix holding the Windows Qt, SQLite and GoogleTest comes from
# MORVANE_WINDOWS_PREFIX (an environment variable, so try_compile sees it too).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLE}-windres)

# Only the MinGW sysroot and our own prefix are searched for headers, libraries and
# packages: the host's /usr holds glibc's headers and Linux libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLE})
if(DEFINED ENV{MORVANE_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{MORVANE_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH $ENV{MORVANE_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
