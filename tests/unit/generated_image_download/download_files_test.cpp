// Folder de-duplication, snapshots, new-file candidates and result names, on real files.

#include "generated_image_download/download_files.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <filesystem>

#include "generated_image_download/name_similarity.h"
#include "generated_image_download/native_download_watcher.h"
#include "support/file_times.h"
#include "support/symlinks.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace morvane::collector;
using namespace morvane::collector::testing;

namespace {

// Runs the download helpers against real folders and files in a temporary directory that each
// fixture test gets for itself. The candidate tests share one order: take a snapshot, change the
// folder, then ask for new files, because a file counts as new only by comparison with that
// earlier snapshot. The naming tests write files under names already handed out, which pushes the
// next request on to a higher number. Tests that need a symbolic link are skipped where the system
// refuses to create one. The ratio test works on strings alone and needs no folder.
class DownloadFilesTest : public ::testing::Test {
  protected:
    // The folder has to exist before fs::canonical is called, which throws on a missing path.
    // Returning the canonical form lets tests compare paths directly even when the temporary
    // directory itself is reached through a link.
    fs::path folder(const std::string& name) {
        const fs::path path = fs::path(_root.path().toStdString()) / name;
        fs::create_directories(path);
        return fs::canonical(path);
    }

    // Keeps the order of the candidates, so a caller that does not care about ranking has to sort
    // the names itself.
    std::vector<std::string> candidate_names(const std::vector<FileCandidate>& candidates) {
        std::vector<std::string> names;
        for (const auto& c : candidates) names.push_back(c.metadata.name);
        return names;
    }

    // Deletes the whole tree when the fixture object is destroyed, so no file from one test can
    // occupy a name or show up as a candidate in another.
    QTemporaryDir _root;
};

TEST_F(DownloadFilesTest, TwoSpellingsOfOneFolderAreWatchedOnceWithTheFirstKind) {
    const fs::path downloads = folder("downloads");
    if (const auto refused = morvane::test::symlink_refused(downloads, downloads.parent_path() / "link"))
        GTEST_SKIP() << *refused;
    // The first two entries reach the same folder, one through dot segments and one through the
    // link, so three entries shrink to two. The survivor carries the kind and label of the first
    // entry but the canonical path, not the spelling it was given.
    const auto kept = deduplicate_directories({
        {"configured", downloads / "." / ".." / "downloads", "configured_download_copy"},
        {"windows", downloads.parent_path() / "link", "windows_downloads_copy"},
        {"runtime", folder("runtime"), "runtime_download_copy"},
    });
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0], (WatchedDirectory{"configured", downloads, "configured_download_copy"}));
    EXPECT_EQ(kept[1].kind, "runtime");
}

TEST_F(DownloadFilesTest, SnapshotHoldsEveryRegularFileDirectlyInsideTheFolders) {
    const fs::path downloads = folder("downloads");
    write_file(downloads / "a.png", encoded_image("PNG"));
    write_file(downloads / "b.crdownload", "partial");
    write_file(downloads / "sub" / "deep.png", encoded_image("PNG"));
    // The time ends in 789 milliseconds on purpose: a reader that kept whole seconds would fail
    // the mtime_ns comparison below.
    ASSERT_TRUE(morvane::test::set_modified_time_ms(downloads / "a.png", 1767225600789));
    // The folder that does not exist adds nothing and raises no error. The count of two also shows
    // that a partial download is recorded and that sub/deep.png is not, since subfolders are not
    // entered.
    const FileSnapshot snapshot = snapshot_files({downloads, downloads.parent_path() / "missing"});
    ASSERT_EQ(snapshot.size(), 2U);
    const FileMetadata& a = snapshot.at((downloads / "a.png").string());
    EXPECT_EQ(a.name, "a.png");
    EXPECT_EQ(a.size, encoded_image("PNG").size());
    EXPECT_EQ(a.mtime_ns, 1767225600789 * 1'000'000) << "to the fraction of a second";
    EXPECT_TRUE(a.inode.has_value());
    EXPECT_EQ(a, file_metadata(downloads / "." / "a.png"));
}

TEST_F(DownloadFilesTest, OnlyNewCompleteImageFilesAreCandidates) {
    const fs::path downloads = folder("downloads");
    write_file(downloads / "photo.png", encoded_image("PNG"));    // unchanged since the snapshot
    write_file(downloads / "changed.png", encoded_image("PNG"));  // rewritten after it
    // Moves the recorded time into the past, so that the rewrite below gets a clearly different
    // one even if the file system's clock is coarse.
    age_file(downloads / "changed.png", 30);
    const FileSnapshot before = snapshot_files({downloads});

    write_file(downloads / "changed.png", encoded_image("PNG", 9, 9));
    // This file and the next hold complete images, so only their partial-download endings can
    // exclude them. The upper-case PHOTO.PART shows that the ending is matched without regard to
    // case.
    write_file(downloads / "photo.png.crdownload", encoded_image("PNG"));
    write_file(downloads / "PHOTO.PART", encoded_image("PNG"));
    write_file(downloads / "empty.png", "");
    write_file(downloads / "notes.txt", "not an image");
    write_file(downloads / "picture.bin", encoded_image("BMP"));       // no image extension, decodable
    write_file(downloads / "cut.bin", encoded_image("PNG").left(40));  // no image extension, broken
    write_file(downloads / "new.JPEG", encoded_image("JPEG"));

    // The suggested name equals the unchanged photo.png, yet that file stays out: a matching name
    // affects ranking and cannot make an old file new.
    auto names = candidate_names(new_file_candidates({downloads}, before, "photo.png"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"changed.png", "new.JPEG", "picture.bin"}));
}

TEST_F(DownloadFilesTest, AFileReplacedUnderItsNameIsNewEvenWithTheSameSizeAndTime) {
    const fs::path downloads = folder("downloads");
    const QByteArray png = encoded_image("PNG");
    write_file(downloads / "photo.png", png);
    ASSERT_TRUE(morvane::test::set_modified_time_ms(downloads / "photo.png", 1767225600789));
    const FileSnapshot before = snapshot_files({downloads});
    EXPECT_TRUE(new_file_candidates({downloads}, before).empty());

    // Another file with the same bytes and time takes the name: only its identity differs.
    write_file(downloads / "replacement.tmp", png);
    // Both files exist at this moment, so they cannot share an inode. Deleting photo.png first
    // could let the file system give the same number to the replacement, and the test would prove
    // nothing.
    ASSERT_TRUE(morvane::test::set_modified_time_ms(downloads / "replacement.tmp", 1767225600789));
    fs::rename(downloads / "replacement.tmp", downloads / "photo.png");
    EXPECT_EQ(candidate_names(new_file_candidates({downloads}, before)),
              std::vector<std::string>{"photo.png"});
}

TEST_F(DownloadFilesTest, SuggestedNameOrdersFilesWithinAFolderAndEarlierFoldersWinOverLaterOnes) {
    const fs::path first = folder("first");
    const fs::path second = folder("second");
    const fs::path third = folder("third");
    NativeDownloadWatcher watcher(nullptr, {{"configured", first, "configured_download_copy"},
                                            {"windows", second, "windows_downloads_copy"},
                                            {"runtime", third, "runtime_download_copy"}});
    // Taken while all three folders are empty, so each file written afterwards is new.
    const FileSnapshot before = watcher.snapshot();
    write_file(third / "ChatGPT Image.png", encoded_image("PNG"));  // best name, newest
    write_file(first / "other.png", encoded_image("PNG"));
    write_file(first / "chatgpt image (1).png", encoded_image("PNG"));
    // Both files in the first folder are aged by the same amount, which leaves the likeness to the
    // suggested name to decide between them.
    age_file(first / "chatgpt image (1).png", 50);
    age_file(first / "other.png", 50);

    const auto candidates = watcher.candidates(before, "ChatGPT Image.png");
    ASSERT_EQ(candidates.size(), 3U);
    EXPECT_EQ(candidates[0].metadata.name, "chatgpt image (1).png");
    EXPECT_EQ(candidates[1].metadata.name, "other.png");
    // The exact name match comes last because folder order is compared before name and time.
    EXPECT_EQ(candidates[2].metadata.name, "ChatGPT Image.png");
    EXPECT_EQ(candidates[0].directory.kind, "configured");
    EXPECT_EQ(candidates[2].directory.kind, "runtime");
}

TEST(NameSimilarityTest, RatioFollowsRatcliffObershelp) {
    struct Case {
        std::u32string a, b;
        double ratio;
    };
    // The ratio is twice the number of matched characters divided by the combined length. "abcd"
    // and "bcde" share "bcd", giving 6 / 8 = 0.75; "abxcd" and "abcd" match "ab" and then "cd",
    // giving 8 / 9. Two empty strings would be 0 / 0 and are defined as equal.
    const Case cases[] = {
        {U"abcd", U"bcde", 0.75},
        {U"abxcd", U"abcd", 8.0 / 9.0},
        {U"photo", U"photo_1", 10.0 / 12.0},
        {U"image", U"generated image", 0.5},
        {U"", U"x", 0.0},
        {U"", U"", 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.ratio);
    EXPECT_EQ(case_folded("ChatGPT Image"), U"chatgpt image");
}

TEST_F(DownloadFilesTest, ResultNamesNeverReuseAnExistingName) {
    const fs::path output = folder("output");
    EXPECT_EQ(unique_result_path(output, "photo", ".png", true), output / "photo_result.png");
    write_file(output / "photo_result.png", "x");
    write_file(output / "photo_result_001.png", "x");
    EXPECT_EQ(unique_result_path(output, "photo", ".png", true), output / "photo_result_002.png");
    // A base that already ends in the suffix does not get it twice. The answer also repeats the
    // one above, because asking for a name does not reserve it; only creating the file does.
    EXPECT_EQ(unique_result_path(output, "photo_result", ".png", true), output / "photo_result_002.png");
    EXPECT_EQ(unique_result_path(output, "photo", ".png", false), output / "photo.png");
    // A dangling link still holds its name.
    if (const auto refused =
            morvane::test::symlink_refused(output / "nowhere", output / "photo_result_002.png"))
        GTEST_SKIP() << *refused;
    // The link's target was never created, so a check that follows links would report
    // photo_result_002.png as free.
    EXPECT_EQ(unique_result_path(output, "photo", ".png", true), output / "photo_result_003.png");
}

TEST_F(DownloadFilesTest, LongBaseNamesGiveWayToTheSuffixNumberAndExtension) {
    const fs::path output = folder("output");
    std::string korean;
    for (int i = 0; i < 84; ++i) korean += "가";
    // The limit counts bytes, not characters. With the 11 bytes of "_result.png", 246 letters
    // would make 257 bytes, and 84 Korean characters of 3 bytes each would make 263. A numbered
    // ending takes 15 bytes, leaving 240 for the base.
    for (const std::string& base : {std::string(246, 'p'), korean}) {
        for (const char* expected_end : {"_result.png", "_result_001.png", "_result_002.png"}) {
            const fs::path path = unique_result_path(output, base, ".png", true);
            const std::string name = path.filename().string();
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(name.starts_with(base.substr(0, 30))) << name;
            EXPECT_TRUE(name.ends_with(expected_end)) << name;
            // Decoding replaces an incomplete UTF-8 sequence with a substitute character, so the
            // round trip changes the name if the cut fell inside one.
            EXPECT_EQ(QString::fromUtf8(name.c_str()).toStdString(), name) << "cut inside a character";
            // Occupies the name, so the next round has to move on to the next number.
            write_file(path, "x");
        }
    }
}

TEST_F(DownloadFilesTest, LinksInAWatchedFolderAreNeverCandidates) {
    const fs::path downloads = folder("downloads");
    const fs::path elsewhere = folder("elsewhere");
    const FileSnapshot before = snapshot_files({downloads});
    // The target is a complete image outside the watched folder, so being a link is the only
    // reason to leave it out.
    write_file(elsewhere / "secret.png", encoded_image("PNG"));
    if (const auto refused =
            morvane::test::symlink_refused(elsewhere / "secret.png", downloads / "photo.png"))
        GTEST_SKIP() << *refused;
    EXPECT_TRUE(new_file_candidates({downloads}, before).empty());
    EXPECT_TRUE(snapshot_files({downloads}).empty());
    EXPECT_THROW(file_metadata(downloads / "photo.png"), fs::filesystem_error);
}

TEST_F(DownloadFilesTest, FinalRenameTakesTheNextFreeNameWhenAnotherWriterWasFaster) {
    const fs::path output = folder("output");
    const fs::path temp = write_file(output / ".photo.part", "our image");
    // The first name was free when it was checked; another program created it before the rename.
    write_file(output / "photo_result.png", "their file");
    int asked = 0;
    const fs::path taken = rename_without_replacing(temp, [&] {
        // The first call offers the occupied name, as if the check had run before the other
        // program wrote its file. The second call looks at the folder again and finds _001.
        return ++asked == 1 ? output / "photo_result.png" : unique_result_path(output, "photo", ".png", true);
    });
    EXPECT_EQ(taken, output / "photo_result_001.png");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(read_file(output / "photo_result.png"), "their file");
    EXPECT_EQ(read_file(taken), "our image");
    EXPECT_FALSE(fs::exists(temp));

    const fs::path other = write_file(output / ".other.part", "x");
    // This callback keeps offering the same occupied name, so the retries have to end in an
    // exception. The temporary file must survive that, since it holds the only copy of the image.
    EXPECT_THROW(rename_without_replacing(other, [&] { return output / "photo_result.png"; }),
                 fs::filesystem_error);
    EXPECT_EQ(read_file(output / "photo_result.png"), "their file");
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
