# The sanitizers of MORVANE_SANITIZE (for example "address,undefined") for one target of our own.
function(morvane_sanitizers target)
  if(NOT MORVANE_SANITIZE)
    return()
  endif()
  if(MSVC)
    message(FATAL_ERROR "MORVANE_SANITIZE needs GCC or Clang")
  endif()
  # Frame pointers give the sanitizers' reports whole stacks; an undefined-behaviour
  # finding stops the test instead of scrolling by.
  set(flags -fsanitize=${MORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(${target} PRIVATE ${flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees the sanitizers' checks as reads of uninitialised
    # members inside the standard library (std::regex, std::function).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE ${flags})
  else()
    # A static library is not linked itself: whoever links it needs the runtime.
    target_link_options(${target} INTERFACE ${flags})
  endif()
endfunction()

# Warnings as errors for every target of our own, in each compiler's own flags; every
# target of our own passes here, so this is also where the optional sanitizers join.
function(morvane_warnings target)
  if(MSVC)
    # /utf-8: our sources hold Korean literals; /Zc:__cplusplus: Qt checks the language level.
    target_compile_options(${target} PRIVATE /W4 /utf-8 /Zc:__cplusplus /permissive-)
    if(MORVANE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # GCC 12 at -O3 sees overlapping copies inside libstdc++'s own `"text" + string`
      # (a known false -Wrestrict of that release); none of our code copies with memcpy.
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(MORVANE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror -Wno-error=deprecated-declarations)
    endif()
  endif()
  morvane_sanitizers(${target})
endfunction()

# A test's own code (gtest assertions, fixtures) compiles a third faster unoptimised than
# at -O2 and runs as fast as it needs to; the libraries under test keep the build type's
# optimisation.
function(morvane_test_code_flags target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O0>)
  endif()
endfunction()

# The tests' precompiled headers: the standard-library, QtCore, JSON and GoogleTest headers
# nearly every test batch reads, compiled once by a donor target and reused by every test.
# A test whose flags differ from the donor's would read the headers as usual; -Winvalid-pch
# (which CMake adds) makes that an error, so a mismatch never goes unnoticed. Not for the
# optimised libraries: GCC 12 then loses track of which code is the standard library's
# and reports its known false -Warray-bounds inside std::string.
if(MORVANE_PRECOMPILED_HEADERS AND MORVANE_BUILD_TESTS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/morvane_test_headers.cpp
       CONTENT "// Compiles the tests' precompiled headers.\n")
  add_library(morvane_test_headers STATIC ${CMAKE_BINARY_DIR}/morvane_test_headers.cpp)
  target_link_libraries(morvane_test_headers PRIVATE Qt6::Core nlohmann_json::nlohmann_json GTest::gtest)
  morvane_warnings(morvane_test_headers)
  morvane_test_code_flags(morvane_test_headers)
  target_precompile_headers(morvane_test_headers PRIVATE
    <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
    <optional> <set> <sstream> <stdexcept> <string> <string_view> <utility> <vector>
    <QByteArray> <QDateTime> <QFile> <QObject> <QString> <QStringList> <QTimer>
    <nlohmann/json.hpp> <gtest/gtest.h>)
endif()

# morvane_add_library(NAME SOURCES ... [LIBS ...])
# A static library of one unit; headers are included as "unit/header.h" from src/.
function(morvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  morvane_warnings(${name})
endfunction()

# morvane_add_test(NAME SOURCES ... LIBS ... LABELS unit|browser|e2e [TIMEOUT s] [SHARDS n])
# One GoogleTest executable, registered as one CTest test; with SHARDS, as n tests NAME_1 ...
# NAME_n, each running its share of the cases (GoogleTest's sharding: every case in exactly
# one), so that a program whose cases mostly wait runs them side by side.
function(morvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MORVANE_TEST_BIN_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    MORVANE_TEST_CHILD="$<TARGET_FILE:morvane_test_child>")
  add_dependencies(${name} morvane_test_child)
  morvane_warnings(${name})
  morvane_test_code_flags(${name})
  if(TARGET morvane_test_headers)
    target_precompile_headers(${name} REUSE_FROM morvane_test_headers)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(ARG_SHARDS)
    set(tests "")
    foreach(shard RANGE 1 ${ARG_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_property(TEST ${name}_${shard} APPEND PROPERTY ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${ARG_SHARDS}" "GTEST_SHARD_INDEX=${index}")
      list(APPEND tests ${name}_${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(MORVANE_SANITIZE)
    # Whole stacks for undefined behaviour; Qt's and the system libraries' own
    # lifetime allocations are no leaks of ours.
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
      "UBSAN_OPTIONS=print_stacktrace=1" "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  endif()
  # A test that drives a real browser keeps its browser, renderer and simulator busy at
  # once: it counts for three of ctest's parallel slots, so a many-core run never starves
  # the pages whose timing the tests watch.
  if("browser" IN_LIST ARG_LABELS OR "e2e" IN_LIST ARG_LABELS)
    set_tests_properties(${tests} PROPERTIES PROCESSORS 3)
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so a new unit or test folder needs no edit of a shared file.
function(morvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
