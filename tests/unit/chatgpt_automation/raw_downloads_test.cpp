// The browser's files in the runtime download folder: which of them are the program's
// own, and how the files of a failed attempt are moved to its diagnostic folder.

#include "chatgpt_automation/download/raw_downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "path_text/path_text.h"
#include "support/symlinks.h"

namespace {

namespace fs = std::filesystem;
using morvane::collector::WatchedDirectory;
using morvane::download::in_runtime_folder;
using morvane::download::move_files_into;

// Creates the parent folders first, since opening a stream does not. The stream is a temporary
// that closes at the end of its statement, so the bytes are on file when the path is returned.
fs::path write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// Returns the bytes unchanged; a file that cannot be opened reads as empty, so existence is
// checked separately where it matters.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RawDownloadsTest : public ::testing::Test {
  protected:
    fs::path root() const { return fs::path(_root.path().toStdString()); }
    fs::path runtime() const { return root() / "runtime" / "downloads"; }
    fs::path output() const { return root() / "output"; }
    // One folder of each kind. Both lie under the same temporary root, so a file's folder, not its
    // distance from the root, decides whose it is.
    std::vector<WatchedDirectory> folders() const {
        return {{"configured", output(), "configured_download_copy"},
                {"runtime", runtime(), "runtime_download_copy"}};
    }

    // Removes the whole tree when the fixture is destroyed, so each test starts from an empty
    // root.
    QTemporaryDir _root;
};

TEST_F(RawDownloadsTest, OnlyFilesDirectlyInTheRuntimeFolderAreTheProgramsOwn) {
    const fs::path own = write(runtime() / "9f1c-guid", "raw");
    const fs::path user = write(output() / "photo.png", "user");
    const fs::path nested = write(runtime() / "inner" / "x.png", "nested");
    const fs::path elsewhere = write(root() / "private" / "secret.png", "secret");
    // The last entry is the first file again, spelled with a "." in its path.
    std::vector<fs::path> offered{own, user, nested, runtime() / "." / "9f1c-guid"};
    // Windows makes links only with a privilege: there the rest is checked without one.
    if (!morvane::test::symlink_refused(elsewhere, runtime() / "link.png"))
        offered.push_back(runtime() / "link.png");

    EXPECT_EQ(in_runtime_folder(folders(), offered), std::vector<fs::path>{own})
        << "one file named twice counts once; a link leads out of the folder";
    // This folder has the very path of the runtime folder; only its labels differ, so the path
    // alone must not make a file the program's own.
    EXPECT_TRUE(in_runtime_folder({{"configured", runtime(), "configured_download_copy"}}, {own}).empty())
        << "a folder of another kind is the user's";
}

TEST_F(RawDownloadsTest, MovedFilesKeepTheirNamesAndBytesAndNothingIsReplacedOrLost) {
    const fs::path first = write(runtime() / "first", "first bytes");
    const fs::path second = write(runtime() / "second.png", "second bytes");
    const fs::path taken = write(runtime() / "taken", "still here");
    const fs::path folder = root() / "logs" / "errors" / "20260101_000000_photo" / "downloads";
    write(folder / "taken", "already there");

    // The list mixes movable files with one that does not exist and one whose name is taken. Those
    // two are passed over without stopping the rest, and the result lists the new paths in the
    // order given.
    const std::vector<fs::path> moved = move_files_into({first, runtime() / "gone", second, taken}, folder);

    EXPECT_EQ(moved, (std::vector<fs::path>{folder / "first", folder / "second.png"}));
    EXPECT_EQ(read(folder / "first"), "first bytes");
    EXPECT_EQ(read(folder / "second.png"), "second bytes");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(read(taken), "still here") << "a name already taken leaves the file where it was";
    EXPECT_EQ(read(folder / "taken"), "already there");
}

TEST_F(RawDownloadsTest, AFileOnAnotherFileSystemIsCopiedThenRemoved) {
    // /dev/shm is usually a memory file system on Linux. Where the folder cannot be created there,
    // isValid() is false and the test is skipped.
    QTemporaryDir other("/dev/shm/morvane-raw-XXXXXX");
    struct stat here {
    }, there{};
    // A plain rename fails between file systems, so the test means something only when the device
    // numbers differ. The validity check comes first, before either path is examined.
    if (!other.isValid() || ::stat(path_text::to_utf8(root()).c_str(), &here) != 0 ||
        ::stat(other.path().toStdString().c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    const fs::path raw = write(fs::path(other.path().toStdString()) / "guid", "raw bytes");
    // Not created beforehand, unlike in the test above: the move has to make the target folder
    // itself.
    const fs::path folder = root() / "diagnostic" / "downloads";

    EXPECT_EQ(move_files_into({raw}, folder), std::vector<fs::path>{folder / "guid"});
    EXPECT_EQ(read(folder / "guid"), "raw bytes");
    EXPECT_FALSE(fs::exists(raw));
}

}  // namespace
