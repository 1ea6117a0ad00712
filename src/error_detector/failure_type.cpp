/*
 * Turns a caught exception into its demangled dynamic class name through the C++ ABI, or into the
 * raw name when the ABI reports a failure.
 */
#include "error_detector/failure_type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace morvane {

std::string failure_type_name(const std::exception& failure) {
    const char* raw = typeid(failure).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(raw);
}

}  // namespace morvane
