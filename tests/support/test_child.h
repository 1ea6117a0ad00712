#pragma once
// The helper program built with the tests (tests/support/test_child.cpp), for tests
// that need a child process of known behaviour on every system.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace morvane::test {

/// Where the helper program lies.
inline QString test_child_program() {
    return QStringLiteral(MORVANE_TEST_CHILD);
}

/// A command line for the helper: its program, then `arguments` (a mode and its value).
inline std::vector<std::string> test_child_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{test_child_program().toStdString()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace morvane::test
