#pragma once
// A window over a throw-away runtime root with a few photographs, its worker
// thread not started: the tests play the worker's signals themselves.

#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ui/main_window.h"

class QPushButton;

/// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace morvane::ui::test {

/// Writes a small valid photograph whose content differs for each `seed`.
void write_photo(const std::filesystem::path& path, int seed);

/// Runs the event loop until `condition` holds or `timeout_ms` passed; returns the condition.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);

class WindowFixture {
  public:
    /// `photo_names` are written into the input folder before the window is built.
    explicit WindowFixture(const std::vector<std::string>& photo_names = {"a.jpg", "b.png", "c.jpg"});
    ~WindowFixture();

    /// Builds the window on first use, from config() as it is then.
    MainWindow& window(MainWindow::WorkerThread thread = MainWindow::WorkerThread::DoNotStart);
    AppConfig& config() { return _config; }
    const std::filesystem::path& root() const { return _root_path; }
    std::filesystem::path input_dir() const { return _config.input_dir; }

    QPushButton* button(const char* name) const;
    /// Whether the control with this object name is enabled.
    bool enabled(const char* name) const;
    void click(const char* name) const;
    /// A status field's value, by its object name.
    QString field(const char* name) const;
    /// The daily log file's text so far.
    std::string log_text() const;
    /// config.json as saved.
    std::string saved_config() const;

  private:
    QTemporaryDir _root;
    std::filesystem::path _root_path;
    AppConfig _config;
    std::unique_ptr<MainWindow> _window;
};

}  // namespace morvane::ui::test
