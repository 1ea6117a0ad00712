/*
 * Turns exceptions and web addresses into short text for the log: an exception's bare type name,
 * an address's host, or the address after sanitize_url.
 */
#include "browser_manager/browser_log.h"

#include <QString>
#include <QUrl>

#include <typeinfo>

#include "error_detector/error_codes.h"

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace morvane {

// typeid sees the dynamic type through the reference, so a caught base class still yields the
// derived name. "morvane::ConfigError" becomes "ConfigError"; if demangling fails, the raw name is
// used.
std::string failure_kind(const std::exception& failure) {
    std::string name = typeid(failure).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    if (const auto space = name.rfind(' '); space != std::string::npos) name.erase(0, space + 1);
    return name;
}

std::string url_host(std::string_view address) {
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    return url.host().toLower().toStdString();
}

std::string ascii_lowered(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change, whatever the locale, so UTF-8 bytes stay intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string loggable_url(std::string_view address) {
    try {
        return sanitize_url(address);
    } catch (const std::exception&) {
        return "<unparsable address>";
    }
}

}  // namespace morvane
