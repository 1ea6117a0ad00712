/*
 * Builds a temporary runtime root with a configuration and generated photographs, and one main
 * window over it on first request. Tests then reach controls by object name and read logs and
 * configuration back from disk. The control helpers use the window without building it, so
 * window() has to be called before them.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "config/runtime_paths.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "support/native_path.h"

namespace morvane::ui::test {

// The hue steps by 47 degrees, which shares no factor with 360, so colours repeat only after 360
// seeds: seed 1 gives 47, seed 8 gives 376 % 360 = 16.
void write_photo(const std::filesystem::path& path, int seed) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 180, 200));
    image.save(path_text::to_qstring(path));
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        // Asked once more after the time is up, since the condition may have become true since the
        // last check.
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// _root_path is taken from _root, so the temporary directory must stay declared before it in the
// class.
WindowFixture::WindowFixture(const std::vector<std::string>& photo_names)
    : _root_path(morvane::test::native_path(_root.path())) {
    paths::set_runtime_root(_root_path);
    logging::configure_logging(_root_path / "logs");
    _config = AppConfig::from_dict(nlohmann::ordered_json::object(), _root_path);
    _config.ensure_directories();
    _config.save();
    int seed = 0;
    // Names are UTF-8, also where the system's narrow text is not (Windows).
    for (const std::string& name : photo_names)
        write_photo(_config.input_dir / path_text::from_utf8(name), ++seed);
}

WindowFixture::~WindowFixture() {
    // Members are destroyed only after this body, so without the reset the window would outlive
    // the logging set up for it.
    _window.reset();
    logging::reset_logging();
}

MainWindow& WindowFixture::window(MainWindow::WorkerThread thread) {
    if (!_window) {
        // The thread choice counts only here; a later call returns the existing window and ignores
        // its argument.
        _window = std::make_unique<MainWindow>(_config, thread);
        _window->show();
    }
    return *_window;
}

QPushButton* WindowFixture::button(const char* name) const {
    auto* found = _window->findChild<QPushButton*>(name);
    if (found == nullptr) throw std::runtime_error(std::string("no button ") + name);
    return found;
}

bool WindowFixture::enabled(const char* name) const {
    auto* found = _window->findChild<QWidget*>(name);
    if (found == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return found->isEnabled();
}

void WindowFixture::click(const char* name) const {
    QTest::mouseClick(button(name), Qt::LeftButton);
}

QString WindowFixture::field(const char* name) const {
    auto* label = _window->findChild<QLabel*>(name);
    if (label == nullptr) throw std::runtime_error(std::string("no field ") + name);
    return label->text();
}

std::string WindowFixture::log_text() const {
    std::ostringstream text;
    // Joins every .log file in the folder. The order of a directory listing is unspecified, so
    // look for single lines and not for an order across files.
    for (const auto& entry : std::filesystem::directory_iterator(_root_path / "logs")) {
        if (entry.path().extension() == ".log") text << std::ifstream(entry.path()).rdbuf();
    }
    return text.str();
}

std::string WindowFixture::saved_config() const {
    std::ostringstream text;
    text << std::ifstream(paths::config_path()).rdbuf();
    return text.str();
}

}  // namespace morvane::ui::test
