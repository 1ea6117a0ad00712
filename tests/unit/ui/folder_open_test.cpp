/*
 * Checks how a folder is opened for the user: the path is expanded and resolved, the folder is
 * created if missing, and only then is it handed to the desktop. A lambda stands in for the
 * desktop, so no file manager starts, and its return value says whether the request was accepted.
 * The returned report is then checked through its fields and its log line.
 */
#include "ui/folder_open.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/platform.h"
#include "support/native_path.h"

namespace morvane::ui {
namespace {

TEST(FolderOpenTest, CreatesAMissingFolderBeforeTheDesktopShowsIt) {
    QTemporaryDir root;
    // Two levels are missing, so parent folders have to be created as well.
    const std::filesystem::path missing = morvane::test::native_path(root.path()) / "results" / "today";
    std::vector<std::filesystem::path> shown;
    const FolderOpenReport report = open_folder("result", missing, [&](const std::filesystem::path& folder) {
        shown.push_back(folder);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        return true;
    });
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{missing});
    EXPECT_EQ(report.log_line(),
              "[FOLDER_OPEN] folder_kind=result configured_path=" + path_text::to_utf8(missing) +
                  " resolved_path=" + path_text::to_utf8(missing) +
                  " exists_before=false created=true result=SUCCESS reason=opened");

    // The folder exists by now, so nothing is created, and the refusal by the desktop is the only
    // reason for the failure.
    const FolderOpenReport again =
        open_folder("result", missing, [](const std::filesystem::path&) { return false; });
    EXPECT_TRUE(again.exists_before);
    EXPECT_FALSE(again.created);
    EXPECT_NE(again.log_line().find("result=FAILED reason=desktop_service_rejected"), std::string::npos);
}

TEST(FolderOpenTest, ExpandsTheHomeFolderAndResolvesRelativePaths) {
    bool asked = false;
    const FolderOpenReport home =
        open_folder("logs", "~", [&](const std::filesystem::path&) { return asked = true; });
    EXPECT_TRUE(asked);
    EXPECT_EQ(home.resolved_path, std::filesystem::absolute(platform::home_directory()).lexically_normal());

    QTemporaryDir root;
    // The working directory belongs to the whole process, so it is put back before the checks run.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.path().toStdString());
    // The folder "a" does not exist; the ".." is folded in the path text, leaving "input" below
    // the working directory.
    const FolderOpenReport relative =
        open_folder("input", "./a/../input", [](const std::filesystem::path&) { return true; });
    std::filesystem::current_path(previous);
    EXPECT_EQ(relative.resolved_path, std::filesystem::path(root.path().toStdString()) / "input");
    EXPECT_TRUE(relative.created);
}

TEST(FolderOpenTest, AFolderThatCannotBeCreatedIsAnOsErrorAndNothingIsOpened) {
    QTemporaryDir root;
    const std::filesystem::path file = std::filesystem::path(root.path().toStdString()) / "plain-file";
    std::ofstream(file) << "x";
    bool asked = false;
    // A folder cannot be made below a plain file, so the call ends before the desktop is asked.
    const FolderOpenReport report =
        open_folder("failed", file / "inside", [&](const std::filesystem::path&) { return asked = true; });
    EXPECT_FALSE(asked);
    EXPECT_FALSE(report.opened);
    EXPECT_NE(report.log_line().find("result=FAILED reason=os_error"), std::string::npos);
}

}  // namespace
}  // namespace morvane::ui
