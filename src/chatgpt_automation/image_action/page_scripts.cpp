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

}  // namespace

std::string installed_call_source(std::string_view name) {
    return "(el, arg) => { const scripts = globalThis.__morvanePageScripts;"
           " const f = scripts && scripts[" +
           quoted_name(name) +
           "];"
           " return f ? { value: f(el, arg) } : { missing: true }; }";
}

std::string install_and_call_source(std::string_view name) {
    return "(el, arg) => { const scripts = (globalThis.__morvanePageScripts = "
           "globalThis.__morvanePageScripts || {});"
           " const f = (scripts[" +
           quoted_name(name) + "] = (" + script(name) +
           "));"
           " return { value: f(el, arg) }; }";
}

}  // namespace morvane::image_action_scripts
