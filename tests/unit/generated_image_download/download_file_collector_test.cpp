// The collector's folder strategy end to end on real files: a browser writing
// into a watched folder is played by a second thread.

#include "generated_image_download/download_file_collector.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "generated_image_download/free_space.h"
#include "support/small_disk.h"
#include "support/symlinks.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace morvane::collector;
using namespace morvane::collector::testing;

namespace {

// Stops once a given log line has been seen and the stop test has been asked
// `after` more times, so a stop lands inside a chosen wait.
struct StopAfterLine {
    // Compared with the start of a log line, so a line that ends in a changing value can still be
    // chosen.
    std::string line_prefix;
    int after = 0;
    // Minus one means that the line has not been seen yet; from then on it holds the number of
    // stop tests still to be answered with false.
    std::atomic<int> remaining{-1};

    void saw(const std::string& line) {
        // Arms once: later lines with the same start do not reset the count, because it is then no
        // longer negative.
        if (remaining < 0 && line.starts_with(line_prefix)) remaining = after;
    }
    bool should_stop() {
        // With after = 2, the stop tests following the line answer false, false and then true. The
        // count stays at zero, so each further test answers true as well.
        if (remaining < 0) return false;
        if (remaining == 0) return true;
        --remaining;
        return false;
    }
};

class DownloadFileCollectorTest : public ::testing::Test {
  protected:
    // Resolved to its real path, because some systems reach their temporary folder through a link,
    // and the expected paths are compared with what the collector reports.
    fs::path root() const { return fs::canonical(_root.path().toStdString()); }
    fs::path output() const { return root() / "output"; }
    fs::path downloads() const { return root() / "downloads"; }

    // Creates only the folder "downloads". The "runtime" folder is watched although it does not
    // exist here, so these tests also show that a missing watched folder does no harm. The output
    // folder is left to the collector or to the test.
    CollectorSettings settings(double timeout_seconds = 5.0) {
        fs::create_directories(downloads());
        CollectorSettings s;
        s.output_directory = output();
        s.desired_basename = "photo";
        s.watched_directories = {{"configured", downloads(), "configured_download_copy"},
                                 {"runtime", root() / "runtime", "runtime_download_copy"}};
        s.timeout_seconds = timeout_seconds;
        // Short polls keep the tests quick: three equal looks at a file take well under a tenth of
        // a second.
        s.poll_seconds = 0.02;
        s.stable_checks = 3;
        // The callback holds the lock while it calls _stop and _on_line, so a handler set by a
        // test must not log through these settings itself: the mutex is not recursive. Both
        // callbacks keep a pointer to the fixture, which outlives the collectors made in the test
        // bodies.
        s.log = [this](const std::string& line) {
            const std::lock_guard lock(_mutex);
            _lines.push_back(line);
            if (_stop) _stop->saw(line);
            if (_on_line) _on_line(line);
        };
        s.event_callback = [this](const std::string& type, const std::string& message) {
            const std::lock_guard lock(_mutex);
            // Type and message are joined with a bar so that one comparison of lists checks both
            // together with their order.
            _events.push_back(type + "|" + message);
        };
        return s;
    }

    // Matches the whole line and takes no lock; the tests call it after collect has returned.
    bool logged(const std::string& line) const {
        return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
    }

    QTemporaryDir _root;
    std::mutex _mutex;
    std::vector<std::string> _lines;
    std::vector<std::string> _events;
    // Not owned. It points to a local object of the test, which must set it back to null before
    // that object goes away.
    StopAfterLine* _stop = nullptr;
    std::function<void(const std::string&)> _on_line;
};

TEST_F(DownloadFileCollectorTest, PartialDownloadIsTakenOnlyOnceRenamedAndStable) {
    DownloadFileCollector collector(nullptr, settings());
    // Taken before the browser starts: a file that is in the snapshot and has not changed since
    // does not count as this download.
    const FileSnapshot before = collector.snapshot();
    const QByteArray png = encoded_image("PNG", 8, 6);
    // The browser announced photo.png and finished it, in a folder the driver does not know.
    const auto event = recorded_download("photo.png", png.size());
    // Declared after the bytes it refers to, so the thread is joined before they are destroyed.
    std::jthread browser([&] {
        write_file(downloads() / "photo.png.crdownload", png);
        std::this_thread::sleep_for(400ms);  // many polls see only the partial name
        fs::rename(downloads() / "photo.png.crdownload", downloads() / "photo.png");
    });

    const DownloadResult result = collector.collect(event.get(), before);

    ASSERT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.strategy, "configured_download_copy");
    EXPECT_EQ(result.source_path, downloads() / "photo.png");
    // The result is named after the desired base name, with "_result" and the extension of the
    // image, and not after the browser's file.
    EXPECT_EQ(result.destination_path, output() / "photo_result.png");
    EXPECT_EQ(read_file(output() / "photo_result.png"), png);
    EXPECT_EQ(result.bytes, png.size());
    EXPECT_EQ(result.output_file_size, png.size());
    EXPECT_EQ(result.source_file_size, png.size());
    EXPECT_EQ((std::tuple(result.image_format, result.width, result.height)), std::tuple("PNG", 8, 6));
    EXPECT_TRUE(result.native_file_found && result.copied_to_output && result.size_match);
    EXPECT_EQ(result.selected_native_source, "configured");
    EXPECT_EQ(result.strategy_attempts, std::vector<std::string>{"configured_download_copy"});
    EXPECT_EQ(result.watched_directory_types, (std::vector<std::string>{"configured", "runtime"}));
    EXPECT_EQ(result.native_candidate_count, 1);
    // The event arrives but leads to no file of its own. That failure is recorded, and the search
    // of the watched folders still brings success.
    EXPECT_TRUE(result.event_received);
    EXPECT_EQ(result.event_failure, "the downloaded file is missing");
    EXPECT_FALSE(result.save_as_attempted || result.error_code || result.output_temp_path);
    EXPECT_EQ(entry_names(output()), std::vector<std::string>{"photo_result.png"});
    EXPECT_TRUE(fs::exists(downloads() / "photo.png"));  // the browser's copy is only read

    // The full list in its exact order: a line that is added, dropped or moved in the pipeline has
    // to be changed here too. The source size is logged before the copy starts and the output size
    // after it has ended.
    const std::vector<std::string> expected_lines = {"DOWNLOAD_PIPELINE_STARTED",
                                                     "NATIVE_WATCH_DIRECTORIES=2",
                                                     "DOWNLOAD_EVENT_RECEIVED=True",
                                                     "DOWNLOAD_EVENT_FAILURE=the downloaded file is missing",
                                                     "NATIVE_NEW_CANDIDATES=1",
                                                     "NATIVE_SELECTED_FILE_SOURCE=configured",
                                                     "NATIVE_DOWNLOAD_FILE_FOUND=True",
                                                     "SOURCE_FILE_SIZE=" + std::to_string(png.size()),
                                                     "OUTPUT_COPY_STARTED",
                                                     "OUTPUT_COPY_COMPLETED",
                                                     "OUTPUT_FILE_SIZE=" + std::to_string(png.size()),
                                                     "OUTPUT_SIZE_MATCH=True",
                                                     "OUTPUT_IMAGE_FORMAT=PNG",
                                                     "OUTPUT_IMAGE_SIZE=8x6",
                                                     "DOWNLOAD_STRATEGY_SELECTED=configured_download_copy",
                                                     "RESULT_FILE_VALIDATED=True"};
    EXPECT_EQ(_lines, expected_lines);
    // The event at the start of saving carries only the base name; the full result name, with its
    // extension, appears once the file has been saved.
    EXPECT_EQ(_events, (std::vector<std::string>{
                           "DOWNLOAD_EVENT_RECEIVED|photo.png", "NATIVE_DOWNLOAD_FILE_FOUND|configured",
                           "DOWNLOAD_SAVE_STARTED|photo", "DOWNLOAD_SAVED|photo_result.png",
                           "DOWNLOAD_VALIDATED|8x6"}));
}

TEST_F(DownloadFileCollectorTest, FileUnchangedSinceTheSnapshotIsNeverTakenAndTheWaitEndsAtTheTimeOut) {
    const QByteArray png = encoded_image("PNG");
    write_file(downloads() / "photo.png", png);
    DownloadFileCollector collector(nullptr, settings(1.0));
    // Even under the very name and size of the announced download.
    const auto event = recorded_download("photo.png", png.size());
    // The snapshot is taken in the call itself, after the file was written, so it holds photo.png
    // and the file counts as old although name and size match the event.
    const DownloadResult result = collector.collect(event.get(), collector.snapshot());

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.strategy, "none");
    // Nothing was tried, so there is no attempt to blame: this code stands for a wait that ended
    // without a file, as opposed to one that found a bad file.
    EXPECT_EQ(result.error_code, "ALL_DOWNLOAD_STRATEGIES_FAILED");
    EXPECT_EQ(result.error_message, "No stable, valid downloaded image was acquired");
    EXPECT_EQ(result.native_candidate_count, 0);
    EXPECT_TRUE(result.strategy_attempts.empty());
    // A file that is not there yet may still come, so the collector has to use up its whole
    // waiting time before it gives up.
    EXPECT_GE(result.elapsed_seconds, 1.0);
    EXPECT_EQ(_lines.back(), "NATIVE_NEW_CANDIDATES=0");
    EXPECT_TRUE(entry_names(output()).empty());
}

TEST_F(DownloadFileCollectorTest, DiscoveredFileIsTakenFirstEvenWhenTheSnapshotHoldsIt) {
    const QByteArray seen = encoded_image("PNG", 3, 3);
    write_file(downloads() / "seen.png", seen);
    DownloadFileCollector collector(nullptr, settings());
    const FileSnapshot before = collector.snapshot();
    // New since the snapshot and the same size as announced, so this file would be accepted by
    // itself. Both are candidates, and the order decides between them.
    write_file(downloads() / "seen (1).png", seen);  // the browser's numbered copy of the same name
    const auto event = recorded_download("seen.png", seen.size());

    // The third argument names a file already found by other means. It overrules the snapshot,
    // which would otherwise exclude seen.png, and puts that file at the front of the candidates.
    const DownloadResult result = collector.collect(event.get(), before, downloads() / "seen.png");
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.source_path, downloads() / "seen.png");
    EXPECT_EQ(result.native_candidate_count, 2);
    EXPECT_EQ(result.native_candidates.front().name, "seen.png");
    EXPECT_EQ(result.native_candidates.front().source, "configured");
}

TEST_F(DownloadFileCollectorTest, APhotoNameAtTheFileSystemLimitOrNotUtf8StillGetsItsResult) {
    const struct {
        std::string basename;
        // Adding "_result.png", 11 characters, to the 246 letters gives 257, two more than the 255
        // that common file systems allow for a name, so the base name has to be shortened.
        std::string expected_start;
    } cases[] = {
        {std::string(246, 'p'), "ppppp"},
        // A Latin-1 "café": the result's name shows the stray byte as a replacement character.
        {"caf\xe9", "caf\uFFFD_result"},
    };
    for (const auto& c : cases) {
        CollectorSettings named = settings();
        named.desired_basename = c.basename;
        DownloadFileCollector collector(nullptr, named);
        const FileSnapshot before = collector.snapshot();
        const QByteArray png = encoded_image("PNG");
        write_file(downloads() / "image.png", png);
        const auto event = recorded_download("image.png", png.size());

        const DownloadResult result = collector.collect(event.get(), before);
        ASSERT_TRUE(result.success) << result.error_code.value_or("") << " "
                                    << result.error_message.value_or("");
        const std::string name = result.destination_path->filename().string();
        // Only the limit, the start and the end of the name are fixed here, not where exactly a
        // long base name is cut.
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.starts_with(c.expected_start) && name.ends_with("_result.png")) << name;
        EXPECT_EQ(entry_names(output()), std::vector<std::string>{name});
        // Both cases share one root folder. Without this, the next snapshot would hold the old
        // image.png, and the old result would still stand in the output folder.
        fs::remove_all(output());
        fs::remove(downloads() / "image.png");
    }
}

TEST_F(DownloadFileCollectorTest, LinksAreNeverTakenNorCopiedIntoTheOutputFolder) {
    DownloadFileCollector collector(nullptr, settings(1.0));
    const FileSnapshot before = collector.snapshot();
    // A valid picture outside the watched folders. The link to it gets the announced name, and the
    // event the picture's size, so being a link is what has to keep it out.
    write_file(root() / "private" / "secret.png", encoded_image("PNG"));
    // The helper tries to make the link and gives a reason if the system refuses, as Windows may
    // do for ordinary users; the test is then skipped.
    if (const auto refused =
            morvane::test::symlink_refused(root() / "private" / "secret.png", downloads() / "photo.png"))
        GTEST_SKIP() << *refused;
    const auto event = recorded_download("photo.png", encoded_image("PNG").size());

    // The link is handed over as the discovered file as well: even that way in, which overrules
    // the snapshot, does not accept a link.
    const DownloadResult result = collector.collect(event.get(), before, downloads() / "photo.png");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.native_candidate_count, 0);
    EXPECT_TRUE(entry_names(output()).empty());
}

TEST_F(DownloadFileCollectorTest, RefusedBytesLeaveTheOutputFolderAsItWas) {
    const QByteArray png = encoded_image("PNG", 40, 40);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool preserve;
        std::string message;
        std::vector<std::string> left_in_output;
    };
    // The first two files are sound pictures in formats that are not accepted. The third loses its
    // last 30 bytes: the closing chunk of a PNG takes 12, so the cut reaches into what stands
    // before it. The last repeats the first with the option to keep refused bytes.
    const Case cases[] = {
        {"photo.bmp", encoded_image("BMP"), false, "ImageValidationError: Unsupported image format: BMP", {}},
        {"photo.tiff",
         encoded_image("TIFF"),
         false,
         "ImageValidationError: Unsupported image format: TIFF",
         {}},
        {"photo.png", png.left(png.size() - 30), false, "ImageValidationError: Image file is truncated", {}},
        {"photo.bmp",
         encoded_image("BMP"),
         true,
         "ImageValidationError: Unsupported image format: BMP",
         {"photo_invalid.bin"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir fresh;
        // The swap gives each case an empty root, and the previous folder is deleted when the
        // local object goes out of scope. Paths depend on the root, so the settings must be built
        // after this line.
        _root.swap(fresh);
        // The fixture lives through the whole loop, and a line left from an earlier case would
        // satisfy the log check below.
        _lines.clear();
        CollectorSettings s = settings(1.0);
        s.preserve_invalid_bytes = c.preserve;
        s.watched_directories.front().path =
            output();  // as in the program: the browser downloads into the output folder
        fs::create_directories(output());
        DownloadFileCollector collector(nullptr, s);
        const FileSnapshot before = collector.snapshot();
        const fs::path source = write_file(output() / c.name, c.bytes);
        const auto event = recorded_download(c.name, c.bytes.size());

        const DownloadResult result = collector.collect(event.get(), before);

        EXPECT_FALSE(result.success) << c.name;
        EXPECT_EQ(result.error_code, "DOWNLOADED_FILE_INVALID") << c.name;
        EXPECT_EQ(result.error_message, c.message) << c.name;
        // The file stays in the watched folder while the one-second wait runs on, so a collector
        // that did not remember its refusal would try it again at later polls.
        EXPECT_EQ(result.strategy_attempts.size(), 1U) << "refused files are never taken again: " << c.name;
        EXPECT_FALSE(result.output_temp_path) << c.name;
        EXPECT_TRUE(logged("RESULT_FILE_VALIDATED=False")) << c.name;
        std::vector<std::string> expected = c.left_in_output;
        expected.push_back(c.name);  // the browser's own file stays
        // The two names are put in sorted order to match the listing, in which photo.bmp comes
        // before photo_invalid.bin.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entry_names(output()), expected) << c.name;
        if (c.preserve) {
            // The bytes are kept unchanged, under a .bin name that no image format claims.
            EXPECT_EQ(read_file(output() / "photo_invalid.bin"), c.bytes);
        }
    }
}

// The output folder passed its check before the click, and then the copy cannot be written.
TEST_F(DownloadFileCollectorTest, ACopyThatCannotBeWrittenFailsWithNothingLeftInTheOutputFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has neither folder permissions a test can take away without access lists "
                    "nor a per-process limit of the file size";
#endif
    struct Case {
        const char* fault;
        // Called right before the collection to cause the fault; its partner below undoes it right
        // afterwards.
        std::function<void()> strike;
        std::function<void()> heal;
    };
#ifndef _WIN32
    // The limits in force are read once, so that the second case can restore exactly these.
    rlimit file_size{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &file_size), 0);
#endif
    const Case cases[] = {
        {"an output folder that refuses new files",
         [&] { fs::permissions(output(), fs::perms::owner_read | fs::perms::owner_exec); },
         [&] { fs::permissions(output(), fs::perms::owner_all); }},
#ifndef _WIN32
        // Windows has no per-process limit of the file size to cut a copy short with.
        // Like a disk that fills up during the copy: some bytes are written, then no more.
        {"a copy cut short after its first bytes",
         [&] {
             // By default this signal ends the process when a write passes the limit. Ignored, it
             // lets the write fail with an error that the collector can handle.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limited = file_size;
             // Only the soft limit is lowered; a process may raise it again up to the hard limit
             // without special rights, which the restoring step relies on.
             limited.rlim_cur = 64;
             ::setrlimit(RLIMIT_FSIZE, &limited);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &file_size);
             // The default action returns only after the limit has been lifted; the other way
             // round, a write in between could end the test process.
             std::signal(SIGXFSZ, SIG_DFL);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
#ifndef _WIN32
        // Root can write into a folder without write permission, so this fault would not occur and
        // the case is left out.
        if (::geteuid() == 0 && std::string_view(c.fault).starts_with("an output folder"))
            continue;  // permissions do not bind root
#endif
        QTemporaryDir fresh;
        _root.swap(fresh);
        // The folder has to exist before the fault strikes, because the first case changes its
        // permissions.
        fs::create_directories(output());
        DownloadFileCollector collector(nullptr, settings(1.0));
        const FileSnapshot before = collector.snapshot();
        const QByteArray png = encoded_image("PNG", 64, 48);
        // The copy is cut at 64 bytes, so a picture that small would be written whole and nothing
        // would fail.
        ASSERT_GT(png.size(), 64);
        write_file(downloads() / "photo.png", png);
        const auto event = recorded_download("photo.png", png.size());

        c.strike();
        const DownloadResult result = collector.collect(event.get(), before);
        // Undone before the first check: the limit holds for the whole process and the permissions
        // would get in the way of removing the folder.
        c.heal();

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error_code, "OUTPUT_COPY_FAILED");
        EXPECT_TRUE(result.error_message.value_or("").starts_with("filesystem_error: "))
            << result.error_message.value_or("");
        EXPECT_EQ(result.strategy_attempts, std::vector<std::string>{"configured_download_copy"})
            << "a file that could not be copied is not tried again";
        EXPECT_FALSE(result.output_temp_path);
        EXPECT_EQ(entry_names(output()), std::vector<std::string>{}) << "no partial copy stays";
        EXPECT_EQ(read_file(downloads() / "photo.png"), png) << "the source is untouched";
    }
}

TEST_F(DownloadFileCollectorTest, AnOutputDiskWithoutRoomForTheFileAndItsMarginFailsAsDiskFullBeforeTheCopy) {
    std::string why;
    const std::optional<fs::path> small_disk = test_support::small_disk(why);
    // Needs a small file system to fill up. Where there is none, the helper's reason becomes the
    // text of the skipped test.
    if (!small_disk) GTEST_SKIP() << why;
    // Takes the name of the temporary root, so that tests running at the same time do not share a
    // folder on that disk.
    const fs::path output_on_disk = *small_disk / root().filename();
    fs::create_directories(output_on_disk);
    test_support::fill_file_system(output_on_disk / "filler.bin", FREE_SPACE_MARGIN_BYTES / 2);
    CollectorSettings on_disk = settings(1.0);
    on_disk.output_directory = output_on_disk;
    DownloadFileCollector collector(nullptr, on_disk);
    const FileSnapshot before = collector.snapshot();
    const QByteArray png = encoded_image("PNG", 64, 48);
    write_file(downloads() / "photo.png", png);
    const auto event = recorded_download("photo.png", png.size());

    const DownloadResult result = collector.collect(event.get(), before);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_code, "DISK_FULL");
    EXPECT_TRUE(
        result.error_message.value_or("").starts_with("Not enough free disk space in the output folder: "))
        << result.error_message.value_or("");
    // The line announcing the copy is missing, which shows that the space was checked first and
    // that no write ran into the full disk.
    EXPECT_FALSE(logged("OUTPUT_COPY_STARTED")) << "nothing is copied onto a full disk";
    EXPECT_EQ(entry_names(output_on_disk), std::vector<std::string>{"filler.bin"});
    EXPECT_EQ(read_file(downloads() / "photo.png"), png) << "the source is untouched";
    // This folder lies outside the temporary root, so the fixture does not remove it, and the
    // filler would keep the small disk full for later tests.
    fs::remove_all(output_on_disk);
}

TEST_F(DownloadFileCollectorTest, ASourceThatGrowsDuringTheCopyIsRefusedAsASizeMismatch) {
    DownloadFileCollector collector(nullptr, settings(1.0));
    const FileSnapshot before = collector.snapshot();
    const QByteArray png = encoded_image("PNG", 64, 48);
    const fs::path source = write_file(downloads() / "photo.png", png);
    // The browser writes more after the file had looked settled.
    _on_line = [&](const std::string& line) {
        // The callback runs inside the collector's own call to log, so the file grows at exactly
        // this point on each run, after its size was noted and before its bytes are copied. No
        // second thread has to hit the moment.
        if (line == "OUTPUT_COPY_STARTED") write_file(source, png + png);
    };
    const auto event = recorded_download("photo.png", png.size());

    const DownloadResult result = collector.collect(event.get(), before);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_code, "OUTPUT_SIZE_MISMATCH");
    // The source size is the one noted before the copy, the output size what was really written.
    // Twice the PNG still begins with a complete picture, so it is the comparison of the two sizes
    // that refuses it.
    EXPECT_EQ(result.source_file_size, png.size());
    EXPECT_EQ(result.output_file_size, 2 * png.size());
    EXPECT_TRUE(logged("OUTPUT_SIZE_MATCH=False"));
    EXPECT_FALSE(result.output_temp_path);
    EXPECT_EQ(entry_names(output()), std::vector<std::string>{});
}

TEST_F(DownloadFileCollectorTest, LeftoverTemporaryFilesAreReusedWhenEmptyAndKeptOtherwise) {
    struct Case {
        QByteArray leftover;
        std::vector<std::string> during_copy;
        std::vector<std::string> after;
    };
    // An empty leftover holds nothing to lose and its name is used again, becoming the result in
    // the end. One with bytes is left alone, and the copy goes to the next name, numbered 001.
    const Case cases[] = {
        {"", {".photo.part"}, {"photo_result.png"}},
        {"older bytes", {".photo.part", ".photo_001.part"}, {".photo.part", "photo_result.png"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir fresh;
        _root.swap(fresh);
        // Written before the collector exists, as if an earlier run had been cut off.
        write_file(output() / ".photo.part", c.leftover);
        std::vector<std::string> during_copy;
        _on_line = [&](const std::string& line) {
            // At this moment the copy is complete but still has its temporary name: the list shows
            // a .part file and no result yet. The result's name appears only later.
            if (line == "OUTPUT_COPY_COMPLETED") during_copy = entry_names(output());
        };
        DownloadFileCollector collector(nullptr, settings());
        const FileSnapshot before = collector.snapshot();
        const QByteArray png = encoded_image("PNG");
        write_file(downloads() / "photo.png", png);
        const auto event = recorded_download("photo.png", png.size());

        const DownloadResult result = collector.collect(event.get(), before);
        ASSERT_TRUE(result.success);
        EXPECT_EQ(during_copy, c.during_copy);
        EXPECT_EQ(entry_names(output()), c.after);
        if (!c.leftover.isEmpty()) {
            EXPECT_EQ(read_file(output() / ".photo.part"), c.leftover);
        }
    }
}

// Three watched folders as the program has them; "windows" plays the user's own
// Downloads folder, "runtime" the browser's.
CollectorSettings with_three_folders(CollectorSettings s, const fs::path& root) {
    // The first watched folder is the output folder itself. "Downloads" differs from the fixture's
    // "downloads" only in its capital, so the two are one folder where letter case does not count.
    s.watched_directories = {{"configured", root / "output", "configured_download_copy"},
                             {"windows", root / "Downloads", "windows_downloads_copy"},
                             {"runtime", root / "runtime", "runtime_download_copy"}};
    // Unlike in the plain settings, all three folders exist before the snapshot, so a file can be
    // renamed into each of them.
    for (const auto& folder : s.watched_directories) fs::create_directories(folder.path);
    return s;
}

TEST_F(DownloadFileCollectorTest, OnlyTheAnnouncedDownloadsOwnFileIsTakenAndAStrangersStaysUntouched) {
    using State = cdp::Download::State;
    // The two pictures have different dimensions, so the bytes compared at the end show whose file
    // was copied.
    const QByteArray stranger = encoded_image("PNG", 9, 9);
    const QByteArray ours = encoded_image("PNG", 12, 10);
    constexpr auto GUID = "5f0c2d7e-guid";
    struct Case {
        const char* what;
        const char* folder;
        std::string name;  // the file renamed into the folder during the wait
        // Without a value, collect gets a null event: no download was announced. The last element
        // is the file name that the browser itself reported, empty if it gave none.
        std::optional<std::tuple<std::string, qsizetype, State, std::string>>
            event;  // name, bytes, state, own file
        bool taken;
    };
    // The refused cases each lack one thing: an announcement, the right name, the right size or a
    // finished state. The accepted ones show four ways to belong to the download: its id, the
    // suggested name, that name with the browser's number, and the path the browser reported.
    const Case cases[] = {
        {"no download announced", "runtime", "photo.png", std::nullopt, false},
        {"no download announced", "Downloads", "ChatGPT Image.png", std::nullopt, false},
        {"another name than the announced one", "runtime", "other.png",
         std::tuple("ChatGPT Image.png", stranger.size(), State::COMPLETED, ""), false},
        {"the announced name but not the size the browser wrote", "Downloads", "ChatGPT Image.png",
         std::tuple("ChatGPT Image.png", stranger.size() + 1, State::COMPLETED, ""), false},
        {"the announced name while the browser still writes it", "runtime", "ChatGPT Image.png",
         std::tuple("ChatGPT Image.png", 0, State::IN_PROGRESS, ""), false},
        {"the name of a cancelled download", "Downloads", "ChatGPT Image.png",
         std::tuple("ChatGPT Image.png", stranger.size(), State::CANCELED, ""), false},
        {"the download's id as its name", "runtime", GUID,
         std::tuple("ChatGPT Image.png", ours.size(), State::COMPLETED, ""), true},
        {"the suggested name", "Downloads", "ChatGPT Image.png",
         std::tuple("ChatGPT Image.png", ours.size(), State::COMPLETED, ""), true},
        {"the suggested name, numbered by the browser", "Downloads", "ChatGPT Image (2).png",
         std::tuple("ChatGPT Image.png", ours.size(), State::COMPLETED, ""), true},
        {"the path the browser reported", "runtime", "saved-here.png",
         std::tuple("ChatGPT Image.png", ours.size(), State::COMPLETED, "saved-here.png"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " in " + c.folder);
        QTemporaryDir fresh;
        _root.swap(fresh);
        const QByteArray& bytes = c.taken ? ours : stranger;
        const fs::path elsewhere = write_file(root() / "elsewhere" / "picture.png", bytes);
        // A rename keeps the modification time, so the file enters the watched folder looking old.
        // Whether it is new must therefore be judged by the snapshot and not by its time stamp.
        age_file(elsewhere, 3600);
        const auto mtime = fs::last_write_time(elsewhere);
        const fs::path target = root() / c.folder / c.name;
        std::shared_ptr<cdp::Download> event;
        if (c.event) {
            const auto& [name, size, state, own] = *c.event;
            // The reported path lies in the case's own folder; an empty name becomes an empty
            // path, which means that the browser reported none.
            event = recorded_download(name, size, state, own.empty() ? fs::path() : root() / c.folder / own,
                                      GUID);
        }
        DownloadFileCollector collector(nullptr, with_three_folders(settings(1.0), root()));
        const FileSnapshot before = collector.snapshot();
        std::jthread someone([&] {
            // The delay lets collect begin first, so the file appears during the wait; the
            // snapshot is already taken by then.
            std::this_thread::sleep_for(150ms);
            fs::rename(elsewhere, target);
        });

        const DownloadResult result = collector.collect(event.get(), before);
        // Makes sure that the rename has happened before the target is read, even if collect came
        // back early.
        someone.join();

        EXPECT_EQ(result.success, c.taken) << result.error_message.value_or("");
        EXPECT_EQ(read_file(target), bytes) << "the file stays where it is, as it was";
        // Same bytes and same time: the collector only read the file and neither rewrote nor moved
        // it.
        EXPECT_EQ(fs::last_write_time(target), mtime);
        // The files that the collector counts as belonging to this download. Another person's file
        // must not be among them, even if it lies in a watched folder under a similar name.
        const std::vector<fs::path> theirs = collector.download_files();
        if (c.taken) {
            EXPECT_EQ(result.source_path, target);
            EXPECT_EQ(read_file(*result.destination_path), ours);
            EXPECT_EQ(theirs, std::vector<fs::path>{target});
        } else {
            EXPECT_EQ(result.native_candidate_count, 0);
            EXPECT_EQ(entry_names(output()), std::vector<std::string>{});
            EXPECT_EQ(theirs, std::vector<fs::path>{}) << "not the download's: never moved nor removed";
        }
    }
}

TEST_F(DownloadFileCollectorTest, AFileLargerThanAnyGeneratedImageIsRefusedUncopied) {
    // A valid small PNG followed by zeros up to 1.5 GB, as a sparse file.
    constexpr std::int64_t HUGE_SIZE = 1536LL * 1024 * 1024;
    // In both rounds the file does belong to the download, first by the path the browser reported,
    // then by name and size, so each way of finding it must apply the limit.
    for (const bool browsers_own_file : {true, false}) {
        SCOPED_TRACE(browsers_own_file ? "the browser's own file"
                                       : "the download's file in a watched folder");
        QTemporaryDir fresh;
        _root.swap(fresh);
        CollectorSettings s = with_three_folders(settings(1.0), root());
        DownloadFileCollector collector(nullptr, s);
        const FileSnapshot before = collector.snapshot();
        const fs::path huge =
            write_file(root() / "runtime" / "ChatGPT Image.png", encoded_image("PNG", 16, 16));
        // Growing the file this way fills it with zeros without writing them, which takes hardly
        // any disk space where sparse files are supported. The event below announces the same
        // size, so the size check against the event passes.
        fs::resize_file(huge, HUGE_SIZE);
        const auto event = recorded_download("ChatGPT Image.png", HUGE_SIZE, cdp::Download::State::COMPLETED,
                                             browsers_own_file ? huge : fs::path());

        const DownloadResult result = collector.collect(event.get(), before);

        EXPECT_FALSE(result.success);
        // The limit in the expected message is 100 * 1024 * 1024 = 104857600 bytes, and the file
        // has 1536 * 1024 * 1024 = 1610612736.
        EXPECT_EQ(result.error_code, "DOWNLOADED_FILE_INVALID");
        EXPECT_EQ(
            result.error_message,
            "ImageValidationError: Downloaded file is too large for a generated image: 1610612736 bytes, "
            "more than 104857600");
        EXPECT_EQ(result.output_file_size, 0) << "nothing was copied";
        EXPECT_EQ(entry_names(output()), std::vector<std::string>{});
        // Refused, but still this download's file, so it is reported as such.
        EXPECT_EQ(collector.download_files(), std::vector<fs::path>{huge});
    }
}

TEST_F(DownloadFileCollectorTest, AnAbandonedTransferLeavesOnlyItsPartialFilesAsTheDownloads) {
    CollectorSettings s = with_three_folders(settings(1.0), root());
    const fs::path runtime = root() / "runtime";
    // Written before the snapshot, so it belongs to an earlier download although its name has the
    // same form as the one below.
    const fs::path old_partial = write_file(runtime / "Unconfirmed 11.crdownload", "from an earlier day");
    DownloadFileCollector collector(nullptr, s);
    const FileSnapshot before = collector.snapshot();
    // The browser was cut off while it wrote this download, before and after naming its file.
    const fs::path partial = write_file(runtime / "guid-cut.crdownload", "half");
    // This name carries no trace of the download's id. It counts as this download's because it is
    // a partial file that appeared after the snapshot.
    const fs::path unconfirmed = write_file(runtime / "Unconfirmed 734512.crdownload", "half");
    const fs::path strangers = write_file(runtime / "holiday.png", encoded_image("PNG"));
    // Has the announced name, but the download never finished, so a complete file under that name
    // must come from somewhere else.
    const fs::path named_like_it =
        write_file(root() / "Downloads" / "ChatGPT Image.png", encoded_image("PNG"));
    const auto cut =
        recorded_download("ChatGPT Image.png", 4, cdp::Download::State::IN_PROGRESS, {}, "guid-cut");

    const DownloadResult result = collector.collect(cut.get(), before);

    EXPECT_FALSE(result.success);
    std::vector<fs::path> files = collector.download_files();
    // Sorted so that the order in which the folders were read does not matter. A capital "U" comes
    // before a small "g", hence the unconfirmed file first.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{unconfirmed, partial}));
    for (const fs::path& file : {old_partial, strangers, named_like_it})
        EXPECT_TRUE(fs::exists(file)) << file;
}

/// The caller's own stop, raised from inside a wait (as a page's stop test raises it).
struct CallersStop {};

TEST_F(DownloadFileCollectorTest, StopDuringEachWaitLeavesNoTemporaryFile) {
    struct Case {
        const char* wait;
        const char* line_prefix;
        int after;
        bool callers_stop = false;
    };
    // Each case picks the log line written just before one kind of wait and the number of stop
    // tests to let pass inside it. With zero, the very next test after the line stops the
    // collection, while the copy is still under its temporary name.
    const Case cases[] = {
        {"polling the watched folders", "DOWNLOAD_EVENT_FAILURE=", 3},
        {"waiting for the source to settle", "NATIVE_NEW_CANDIDATES=", 2},
        {"holding the copy in the output folder", "OUTPUT_SIZE_MATCH=True", 0},
        {"holding the copy, stopped by the caller", "OUTPUT_SIZE_MATCH=True", 0, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir fresh;
        _root.swap(fresh);
        StopAfterLine stop{c.line_prefix, c.after};
        _stop = &stop;
        CollectorSettings s = settings();
        // The collector asks this at each poll. It can answer true, which the collector turns into
        // DownloadCancelled, or throw an exception of the caller's own, which must come through
        // collect unchanged.
        s.should_stop = [&stop, &c] {
            if (!stop.should_stop()) return false;
            if (c.callers_stop) throw CallersStop{};
            return true;
        };
        DownloadFileCollector collector(nullptr, s);
        const FileSnapshot before = collector.snapshot();
        const QByteArray png = encoded_image("PNG");
        // The wait for a file to appear goes on only while there is none, so the first case writes
        // no file. The conversion to std::string makes this a comparison of the text and not of
        // two pointers.
        if (std::string(c.line_prefix) != "DOWNLOAD_EVENT_FAILURE=")
            write_file(downloads() / "photo.png", png);
        const auto event = recorded_download("photo.png", png.size());

        if (c.callers_stop) {
            EXPECT_THROW(collector.collect(event.get(), before), CallersStop) << c.wait;
            // Cleaning up must not depend on the collector's own exception type: the temporary
            // copy has to go when a foreign exception passes through as well.
            EXPECT_TRUE(entry_names(output()).empty()) << c.wait;
            _stop = nullptr;
            continue;
        }
        EXPECT_THROW(collector.collect(event.get(), before), DownloadCancelled) << c.wait;
        // No result is returned when collect throws, so what was recorded is read from the
        // collector itself.
        EXPECT_EQ(collector.result().error_code, "DOWNLOAD_CANCELLED") << c.wait;
        EXPECT_EQ(collector.result().error_message, "Download cancelled") << c.wait;
        EXPECT_FALSE(collector.result().success) << c.wait;
        EXPECT_FALSE(collector.result().output_temp_path) << c.wait;
        EXPECT_TRUE(entry_names(output()).empty()) << c.wait;
        _stop = nullptr;
    }
}

TEST_F(DownloadFileCollectorTest, StableWaitAnswersOnlyOnceAGrowingFileHasSettled) {
    const fs::path file = write_file(downloads() / "growing.png", "x");
    // The stop test runs once per poll: the "browser" appends there for ten polls.
    int polls = 0;
    const StopCallback grow_then_settle = [&] {
        // Poll 1 writes 100 bytes, poll 10 writes 1000, and later polls leave the file alone.
        if (++polls <= 10) write_file(file, QByteArray(polls * 100, 'x'));
        return false;
    };
    ASSERT_TRUE(wait_existing_file_stable(nullptr, file, 30.0, 3, 0.01, grow_then_settle));
    EXPECT_EQ(fs::file_size(file), 1000U);
    // The size 1000, written at poll 10, is seen at polls 10, 11 and 12. Those are the three equal
    // looks asked for, so the wait must end there and no earlier.
    EXPECT_EQ(polls, 12);

    write_file(downloads() / "empty.png", "");
    // At 0.02 seconds a poll, 0.2 seconds leave room for about ten looks, more than the three
    // needed. The size stays the same each time, but an empty file does not count as settled, and
    // neither does a missing one.
    EXPECT_FALSE(wait_existing_file_stable(nullptr, downloads() / "empty.png", 0.2, 3, 0.02, {}));
    EXPECT_FALSE(wait_existing_file_stable(nullptr, downloads() / "missing.png", 0.2, 3, 0.02, {}));
    // The file has long settled, and still the stop wins: it is raised as an exception, so that a
    // caller cannot take it for a wait that ran out of time.
    EXPECT_THROW(wait_existing_file_stable(nullptr, file, 5.0, 3, 0.02, [] { return true; }),
                 DownloadCancelled);
}

}  // namespace
