#include "chatgpt_automation/generation/page_scripts.h"

#include <QFile>
#include <stdexcept>

// Resources of a static library must be registered by hand, outside any namespace.
static void register_generation_resources() {
    Q_INIT_RESOURCE(generation);
}

namespace morvane::generation_scripts {

namespace {

std::string load(const char* name) {
    register_generation_resources();
    QFile file(QString(":/generation/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("page script missing from the build: ") + name);
    return file.readAll().toStdString();
}

}  // namespace

const std::string& image_probe() {
    static const std::string source = load("image_probe.js");
    return source;
}

const std::string& image_scan() {
    // The scan probes every image with the same function as the single read.
    static const std::string source = "(root, arg) => { const probe = (" + image_probe() + "\n);\nreturn (" +
                                      load("image_scan.js") + "\n)(root, arg); }";
    return source;
}

const std::string& busy_signals() {
    static const std::string source = load("busy_signals.js");
    return source;
}

const std::string& page_errors() {
    static const std::string source = load("page_errors.js");
    return source;
}

const std::string& text_reply() {
    static const std::string source = load("text_reply.js");
    return source;
}

const std::string& page_change_watch() {
    static const std::string source = load("page_change_watch.js");
    return source;
}

}  // namespace morvane::generation_scripts
