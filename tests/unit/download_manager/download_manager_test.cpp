/*
 * Moves real files between folders and checks the complete outcome: the name chosen, the contents,
 * and what remains on both sides. The tests start with the choice of a free name, go on to single
 * moves on one volume and across two, and end with a photograph that travels with its prompt file.
 * Across volumes a plain rename is impossible, so the data must be copied before the source is
 * removed. Tests that need symbolic links, a second file system or enforced permissions skip
 * themselves, or their last part, where the machine lacks them.
 */
#include "download_manager/download_manager.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "path_text/path_text.h"
#include "support/file_text.h"
#include "support/file_times.h"
#include "support/symlinks.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, which QTemporaryDir deletes together with the fixture.
class MoveTest : public ::testing::Test {
  protected:
    fs::path root() const { return fs::path(_root.path().toStdString()); }
    QTemporaryDir _root;
};

TEST_F(MoveTest, UniquePathCountsUpWithAtLeastThreeDigits) {
    struct Case {
        std::vector<std::string> existing;
        std::string file_name;
        std::string expected;
    };
    // The number goes before the last extension only, so archive.tar.gz becomes
    // archive.tar_001.gz, and a name without an extension gets it at the end. A free name is used
    // as it is, even when photo_001.jpg already exists.
    const std::vector<Case> cases = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo_001.jpg"},
        {{"photo.jpg", "photo_001.jpg"}, "photo.jpg", "photo_002.jpg"},
        {{"photo_001.jpg"}, "photo.jpg", "photo.jpg"},
        {{"IMG.JPG"}, "IMG.JPG", "IMG_001.JPG"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar_001.gz"},
        {{"README"}, "README", "README_001"},
        {{"사진.png"}, "사진.png", "사진_001.png"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A folder per case keeps the files of one case from taking names in another.
        const fs::path folder = root() / std::to_string(i);
        fs::create_directory(folder);
        for (const std::string& name : cases[i].existing)
            test::write_text(folder / path_text::from_utf8(name), "x");
        EXPECT_EQ(unique_move_path(folder, path_text::from_utf8(cases[i].file_name)),
                  folder / path_text::from_utf8(cases[i].expected))
            << cases[i].file_name;
    }
}

TEST_F(MoveTest, UniquePathGoesPastNineHundredNinetyNine) {
    test::write_text(root() / "photo.jpg", "x");
    for (int n = 1; n <= 999; ++n) {
        std::string number = std::to_string(n);
        // Pads to three digits, so 7 becomes 007. The loop must stop at 999: a longer number would
        // make the unsigned subtraction wrap around.
        number.insert(0, 3 - number.size(), '0');
        test::write_text(root() / ("photo_" + number + ".jpg"), "x");
    }
    // With all three-digit numbers taken, the count grows to four digits instead of starting over.
    EXPECT_EQ(unique_move_path(root(), "photo.jpg"), root() / "photo_1000.jpg");
}

TEST_F(MoveTest, UniquePathTreatsADanglingLinkAsTaken) {
    // An existence check that follows links reports a dangling link as missing, so the name search
    // has to look at the directory entry itself.
    if (const auto refused = test::symlink_refused(root() / "nowhere", root() / "photo.jpg"))
        GTEST_SKIP() << *refused;
    EXPECT_EQ(unique_move_path(root(), "photo.jpg"), root() / "photo_001.jpg");
}

TEST_F(MoveTest, MoveCreatesTheCompletedFolderAndNeverOverwrites) {
    const fs::path input = root() / "input";
    // Neither done nor completed exists yet, so the move has to create both levels.
    const fs::path completed = root() / "done" / "completed";
    fs::create_directory(input);
    test::write_text(input / "photo.jpg", "new photo");

    EXPECT_EQ(move_source_file(input / "photo.jpg", completed), completed / "photo.jpg");
    EXPECT_EQ(test::read_text(completed / "photo.jpg"), "new photo");
    EXPECT_FALSE(fs::exists(input / "photo.jpg"));

    test::write_text(input / "photo.jpg", "third photo");
    // The first move took photo.jpg and this file takes 001, which leaves 002 for the second move.
    test::write_text(completed / "photo_001.jpg", "second photo");
    EXPECT_EQ(move_source_file(input / "photo.jpg", completed), completed / "photo_002.jpg");
    EXPECT_EQ(test::read_text(completed / "photo.jpg"), "new photo");
    EXPECT_EQ(test::read_text(completed / "photo_001.jpg"), "second photo");
    EXPECT_EQ(test::read_text(completed / "photo_002.jpg"), "third photo");
    EXPECT_TRUE(test::names_in(input).empty());
}

TEST_F(MoveTest, FailedMoveLeavesTheSourceInPlace) {
    test::write_text(root() / "photo.jpg", "photo");
    test::write_text(root() / "not_a_folder", "file");

    EXPECT_THROW(move_source_file(root() / "photo.jpg", root() / "not_a_folder"), fs::filesystem_error);
    // A missing source must fail before the target folder is made; the last check finds no
    // completed folder.
    EXPECT_THROW(move_source_file(root() / "missing.jpg", root() / "completed"), fs::filesystem_error);
    EXPECT_EQ(test::read_text(root() / "photo.jpg"), "photo");
    EXPECT_FALSE(fs::exists(root() / "completed"));
}

// A folder on another file system than the temporary folder, when the machine has one.
std::optional<fs::path> other_volume_folder(const fs::path& here) {
    std::error_code error;
    // Where neither folder exists or can be written to, the result is nullopt and the callers
    // skip.
    for (const char* candidate : {"/dev/shm", "/run/user"}) {
        if (!fs::is_directory(candidate, error)) continue;
        QTemporaryDir probe(QString::fromUtf8(candidate) + "/morvane-move-XXXXXX");
        if (!probe.isValid()) continue;
        const fs::path folder = probe.path().toStdString();
        test::write_text(folder / "probe", "x");
        test::write_text(here / "probe", "x");
        std::error_code link_error;
        // A hard link cannot span file systems, so the cross-device error proves that the two
        // folders lie on different ones. Success or any other error rules the candidate out.
        fs::create_hard_link(here / "probe", folder / "probe_link", link_error);
        fs::remove(here / "probe");
        if (link_error == std::errc::cross_device_link) {
            // The probe would delete its folder on leaving this function. From here on the caller
            // owns the folder and must remove it.
            probe.setAutoRemove(false);
            fs::remove(folder / "probe");
            return folder;
        }
    }
    return std::nullopt;
}

// The folder on the other volume is the test's own: nothing removes it for us.
struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd() {
        // Taking an error code keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

TEST_F(MoveTest, MoveAcrossVolumesCopiesChecksAndOnlyThenRemovesTheSource) {
    const std::optional<fs::path> other = other_volume_folder(root());
    if (!other) GTEST_SKIP() << "no second file system available";
    const RemovedAtEnd cleanup{*other};

    // The 17 extra bytes make the size no multiple of 1 MiB, so a copy made in blocks must also
    // carry a short last piece.
    std::string photo(3 * 1048576 + 17, '\0');
    // Without the second term the bytes would repeat every 256 positions, and a swapped or
    // repeated block could go unnoticed.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 + i / 1000);
    const fs::path source = *other / "photo.jpg";
    test::write_text(source, photo);
    // A day ago, with a fraction of a second that the copy must keep too.
    const qint64 modified_ms = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 86'400'000 + 789;
    ASSERT_TRUE(test::set_modified_time_ms(source, modified_ms));
    const fs::path completed = root() / "completed";
    fs::create_directory(completed);
    test::write_text(completed / "photo.jpg", "older");

    EXPECT_EQ(move_source_file(source, completed), completed / "photo_001.jpg");
    EXPECT_EQ(test::read_text(completed / "photo_001.jpg"), photo);
    EXPECT_EQ(test::read_text(completed / "photo.jpg"), "older");
    EXPECT_EQ(test::modified_time_ms(completed / "photo_001.jpg"), modified_ms);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(test::names_in(completed), (std::set<std::string>{"photo.jpg", "photo_001.jpg"}));
}

// Names at the file system's limit, and, where names are bytes, one that is not valid UTF-8
// (Windows names are UTF-16 text).
std::vector<std::string> hard_names() {
    std::string korean;
    // Each syllable takes three bytes in UTF-8: 83 of them and the extension make 253 bytes. The
    // Latin name comes to exactly 255.
    for (int i = 0; i < 83; ++i) korean += "가";
    std::vector<std::string> names{std::string(251, 'p') + ".jpg", korean + ".jpg"};
#ifndef _WIN32
    // The byte e9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one.
    names.push_back("caf\xe9.jpg");
#endif
    return names;
}

// Both folders must exist, and the target must start empty for the final count to hold. Adding
// _001 to a 255-byte name would give 259 bytes, so the stem has to be shortened while number and
// extension stay whole.
void expect_moved_beside_a_namesake(const fs::path& input, const fs::path& completed) {
    for (const std::string& text : hard_names()) {
        const fs::path name = path_text::from_utf8(text);
        test::write_text(input / name, "photo " + text);
        test::write_text(completed / name, "older");
        const fs::path target = move_source_file(input / name, completed);
        const std::string target_name = path_text::to_utf8(target.filename());
        EXPECT_LE(target_name.size(), 255u);
        EXPECT_TRUE(target_name.ends_with("_001.jpg")) << target_name;
        // Three bytes are one whole Korean syllable, or the first three letters of the other
        // names.
        EXPECT_TRUE(target_name.starts_with(text.substr(0, 3))) << target_name;
        EXPECT_EQ(test::read_text(target), "photo " + text);
        EXPECT_EQ(test::read_text(completed / name), "older");
        EXPECT_FALSE(fs::exists(input / name));
    }
    // Two files per name: the older one and the one moved beside it.
    EXPECT_EQ(test::names_in(completed).size(), 2 * hard_names().size()) << "no temporary copy is left";
}

TEST_F(MoveTest, NamesAtTheLimitOrNotUtf8MoveBesideANamesake) {
    fs::create_directories(root() / "input");
    fs::create_directories(root() / "completed");
    // The move on one volume comes first, so it is checked even where the rest is skipped.
    expect_moved_beside_a_namesake(root() / "input", root() / "completed");

    const std::optional<fs::path> other = other_volume_folder(root());
    if (!other) GTEST_SKIP() << "no second file system available";
    const RemovedAtEnd cleanup{*other};
    fs::create_directories(root() / "completed_across");
    expect_moved_beside_a_namesake(*other, root() / "completed_across");
}

TEST_F(MoveTest, MoveAcrossVolumesThatCannotRemoveTheSourceTakesTheCopyBack) {
    const std::optional<fs::path> other = other_volume_folder(root());
    if (!other) GTEST_SKIP() << "no second file system available";
    const fs::path locked = *other / "locked";
    // Write permission has to come back first, or the photo inside the locked folder could not be
    // deleted.
    struct Cleanup {
        fs::path folder;
        fs::path locked;
        ~Cleanup() {
            std::error_code error;
            fs::permissions(locked, fs::perms::owner_all, error);
            fs::remove_all(folder, error);
        }
    } cleanup{*other, locked};

    fs::create_directory(locked);
    test::write_text(locked / "photo.jpg", "the only copy");
    // Read and search rights still allow the photo to be copied, but deleting it needs write
    // permission on its folder. The move therefore fails after the copy.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // A user such as root is not bound by these permissions; the source could then be removed and
    // the failure would not happen.
    if (std::ofstream(locked / "probe")) GTEST_SKIP() << "file permissions are not enforced for this user";

    const fs::path completed = root() / "completed";
    EXPECT_THROW(move_source_file(locked / "photo.jpg", completed), fs::filesystem_error);
    EXPECT_EQ(test::read_text(locked / "photo.jpg"), "the only copy");
    // The copy must be gone again, so the photo exists in one place only.
    EXPECT_TRUE(test::names_in(completed).empty());
}

TEST_F(MoveTest, PhotographTakesItsPromptFileAlongUnderAMatchingName) {
    struct Case {
        std::vector<std::string> existing;  ///< already in the target folder
        bool with_prompt;
        std::set<std::string> expected;  ///< the target folder afterwards
    };
    const std::vector<Case> cases = {
        {{}, true, {"b_market.png", "b_market.txt"}},
        {{}, false, {"b_market.png"}},
        // A prompt file left alone in the folder takes the name as a photograph would.
        {{"b_market.txt"}, true, {"b_market.txt", "b_market_001.png", "b_market_001.txt"}},
        {{"b_market.png"}, true, {"b_market.png", "b_market_001.png", "b_market_001.txt"}},
        // Without a prompt file of its own, a lone prompt file keeps no name from it.
        {{"b_market.txt"}, false, {"b_market.txt", "b_market.png"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path from = root() / ("from" + std::to_string(i));
        const fs::path to = root() / ("to" + std::to_string(i));
        fs::create_directories(from);
        fs::create_directories(to);
        for (const std::string& name : cases[i].existing) test::write_text(to / name, "old");
        test::write_text(from / "b_market.png", "photo");
        if (cases[i].with_prompt) test::write_text(from / "b_market.txt", "prompt");

        // Photo and prompt file need a number that is free for both, which is why a lone
        // b_market.txt pushes the pair to 001.
        const fs::path moved = move_photograph(from / "b_market.png", to, "b_market.png");

        EXPECT_EQ(test::names_in(to), cases[i].expected);
        EXPECT_TRUE(test::names_in(from).empty());
        EXPECT_EQ(test::read_text(moved), "photo");
        if (cases[i].with_prompt) {
            // The prompt path is derived from the photo's final name, so b_market_001.png leads to
            // b_market_001.txt. Its text also tells it apart from an existing file, which holds
            // "old".
            EXPECT_EQ(test::read_text(prompt_file_of(moved)), "prompt");
        }
    }
}

}  // namespace
}  // namespace morvane
