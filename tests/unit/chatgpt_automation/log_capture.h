#pragma once
// Directs the program's log into a temporary file for one test and reads it back.

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logger/logger.h"

namespace morvane::testing {

class LogCapture {
  public:
    LogCapture() { _file = logging::configure_logging(std::filesystem::path(_folder.path().toStdString())); }
    ~LogCapture() { logging::reset_logging(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(_file);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

  private:
    QTemporaryDir _folder;
    std::filesystem::path _file;
};

}  // namespace morvane::testing
