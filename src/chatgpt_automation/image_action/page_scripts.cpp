#include "chatgpt_automation/image_action/page_scripts.h"

#include <QFile>
#include <map>
#include <mutex>
#include <stdexcept>

// Resources of a static library must be registered by hand, outside any namespace.
static void register_image_action_resources() {
    Q_INIT_RESOURCE(image_action);
}

namespace morvane::image_action_scripts {

const std::string& script(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;  // entries are never removed
    const std::lock_guard lock(mutex);
    if (const auto found = cache.find(name); found != cache.end()) return found->second;
    register_image_action_resources();
    QFile file(QString::fromUtf8(":/image_action/") +
               QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("the page script " + std::string(name) + " is missing from the build");
    return cache.emplace(std::string(name), file.readAll().toStdString()).first->second;
}

namespace {

std::string quoted_name(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// The result travels as one JSON text: the protocol's own value transfer is many times
// slower for the large mappings of a scan. JSON.stringify escapes only lone surrogates
// (a text cut inside a pair); they become U+FFFD so that any JSON reader takes them.
constexpr std::string_view WELL_FORMED_JSON =
    R"JS(((value) => (JSON.stringify(value) ?? 'null').replace(/\\ud[89a-f][0-9a-f]{2}/gi, '\\ufffd')))JS";

}  // namespace

std::string installed_call_source(std::string_view name) {
    return "(el, arg) => { const scripts = globalThis.__morvanePageScripts;"
           " const f = scripts && scripts[" +
           quoted_name(name) +
           "];"
           " return f ? { json: " +
           std::string(WELL_FORMED_JSON) + "(f(el, arg)) } : { missing: true }; }";
}

std::string install_and_call_source(std::string_view name) {
    return "(el, arg) => { const scripts = (globalThis.__morvanePageScripts = "
           "globalThis.__morvanePageScripts || {});"
           " const f = (scripts[" +
           quoted_name(name) + "] = (" + script(name) +
           "));"
           " return { json: " +
           std::string(WELL_FORMED_JSON) + "(f(el, arg)) }; }";
}

}  // namespace morvane::image_action_scripts
