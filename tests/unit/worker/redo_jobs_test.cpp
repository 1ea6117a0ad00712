#include "worker/redo_jobs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "file_queue/file_queue.h"
#include "path_text/path_text.h"
#include "support/file_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

/// A runtime whose photograph photo.jpg succeeded: its source moved to completed, its
/// result in output, the job as the worker leaves it.
class RedoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _folders = {root() / "input", root() / "completed", root() / "output"};
        _database.initialize();
        for (const fs::path& folder : {_folders.input_dir, _folders.completed_dir, _folders.output_dir})
            fs::create_directories(folder);
    }

    fs::path root() const { return path_text::from_qstring(_root.path()); }

    /// A job made for `name` with `content`, two attempts, a success and its moves done.
    std::int64_t finished_job(const std::string& name, const std::string& content, bool with_prompt = false,
                              bool record_move = true) {
        const fs::path in_input = _folders.input_dir / name;
        test::write_text(in_input, content);
        if (with_prompt) test::write_text(prompt_file_of(in_input), "own prompt of " + name);
        const std::int64_t id = _database.add_job(inspect_image(in_input));
        _database.start_attempt(id);
        _database.start_attempt(id);
        const fs::path result =
            _folders.output_dir / path_text::from_utf8(path_text::to_utf8(in_input.stem()) + "_result.png");
        test::write_text(result, "result of " + name);
        _database.complete_job(id, result);
        const fs::path moved = _folders.completed_dir / name;
        fs::rename(in_input, moved);
        if (with_prompt) fs::rename(prompt_file_of(in_input), prompt_file_of(moved));
        if (record_move) _database.add_event(id, "INFO", SOURCE_MOVED_EVENT, path_text::to_utf8(moved));
        return id;
    }

    RedoOutcome redo(std::int64_t id) {
        const std::vector<RedoOutcome> outcomes = redo_jobs(_database, _folders, {id});
        EXPECT_EQ(outcomes.size(), 1u);
        return outcomes.front();
    }

    QTemporaryDir _root;
    RedoFolders _folders;
    Database _database{root() / "data" / "morvane.db"};
};

TEST_F(RedoTest, SourceComesBackAndResultIsKeptAsidePerRedo) {
    const std::int64_t id = finished_job("photo.jpg", "photo bytes", true);
    const JobRecord before = *_database.find_job(id);

    const RedoOutcome first = redo(id);
    ASSERT_EQ(first.result, RedoResult::REQUESTED) << first.detail;
    EXPECT_EQ(first.source, _folders.input_dir / "photo.jpg");
    EXPECT_EQ(test::names_in(_folders.input_dir), (std::set<std::string>{"photo.jpg", "photo.txt"}));
    EXPECT_EQ(test::read_text(_folders.input_dir / "photo.txt"), "own prompt of photo.jpg");
    EXPECT_TRUE(test::names_in(_folders.completed_dir).empty());
    EXPECT_EQ(test::names_in(previous_results_dir(_folders)), std::set<std::string>{"photo_result.png"});
    EXPECT_TRUE(test::names_in(_folders.output_dir).count("photo_result.png") == 0);

    const JobRecord after = *_database.find_job(id);
    EXPECT_EQ(after.status, JobStatus::PENDING);
    EXPECT_FALSE(after.result_path);
    EXPECT_EQ(after.attempt_count, before.attempt_count);
    EXPECT_EQ(after.completed_at, before.completed_at);
    const std::optional<std::string> event = _database.latest_event_message(id, "REDO_REQUESTED");
    ASSERT_TRUE(event);
    EXPECT_NE(event->find("previous_result="), std::string::npos);

    // The new generation's success; a second redo keeps both earlier results.
    test::write_text(_folders.output_dir / "photo_result.png", "second result");
    _database.complete_job(id, _folders.output_dir / "photo_result.png");
    const RedoOutcome second = redo(id);
    ASSERT_EQ(second.result, RedoResult::REQUESTED) << second.detail;
    EXPECT_EQ(second.source, _folders.input_dir / "photo.jpg");
    EXPECT_EQ(test::names_in(previous_results_dir(_folders)),
              (std::set<std::string>{"photo_result.png", "photo_result_001.png"}));
    EXPECT_EQ(test::read_text(previous_results_dir(_folders) / "photo_result_001.png"), "second result");
}

TEST_F(RedoTest, NameTakenInInputGivesTheReturningPhotographANumberedName) {
    const std::int64_t id = finished_job("photo.jpg", "first photo", true);
    test::write_text(_folders.input_dir / "photo.jpg", "another photograph under the same name");

    const RedoOutcome outcome = redo(id);

    ASSERT_EQ(outcome.result, RedoResult::REQUESTED) << outcome.detail;
    EXPECT_EQ(outcome.source, _folders.input_dir / "photo_001.jpg");
    EXPECT_EQ(test::read_text(_folders.input_dir / "photo_001.jpg"), "first photo");
    EXPECT_EQ(test::read_text(_folders.input_dir / "photo_001.txt"), "own prompt of photo.jpg");
    EXPECT_EQ(test::read_text(_folders.input_dir / "photo.jpg"), "another photograph under the same name");
}

TEST_F(RedoTest, SourceFoundByContentWhenNoMoveWasRecorded) {
    // A job of a database older than the move's event, its photograph renamed in completed.
    const std::int64_t id = finished_job("photo.jpg", "photo bytes", false, false);
    fs::rename(_folders.completed_dir / "photo.jpg", _folders.completed_dir / "photo_004.jpg");

    const RedoOutcome outcome = redo(id);

    ASSERT_EQ(outcome.result, RedoResult::REQUESTED) << outcome.detail;
    EXPECT_EQ(outcome.source, _folders.input_dir / "photo.jpg");
    EXPECT_EQ(test::read_text(outcome.source), "photo bytes");
}

TEST_F(RedoTest, SourceGoneOrUnknownJobChangesNothing) {
    const std::int64_t id = finished_job("photo.jpg", "photo bytes");
    fs::remove(_folders.completed_dir / "photo.jpg");
    // A file of the same name but other content is not the photograph.
    test::write_text(_folders.input_dir / "photo.jpg", "other content");
    const JobRecord before = *_database.find_job(id);

    EXPECT_EQ(redo(id).result, RedoResult::SOURCE_GONE);
    EXPECT_EQ(redo(id + 100).result, RedoResult::UNKNOWN_JOB);

    EXPECT_EQ(*_database.find_job(id), before);
    EXPECT_FALSE(_database.latest_event_message(id, "REDO_REQUESTED"));
    EXPECT_EQ(test::names_in(_folders.output_dir), std::set<std::string>{"photo_result.png"});
    EXPECT_FALSE(fs::exists(previous_results_dir(_folders)));
}

TEST_F(RedoTest, BatchRedoRefusesAnUnknownOrGoneNameWithNothingChanged) {
    const std::int64_t kept = finished_job("kept.jpg", "kept bytes");
    const std::int64_t gone = finished_job("gone.jpg", "gone bytes");
    fs::remove(_folders.completed_dir / "gone.jpg");
    const JobRecord before = *_database.find_job(kept);

    struct Case {
        std::vector<std::string> names;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"kept.jpg", "nothing.jpg"}, "error: --redo nothing.jpg: no photograph of that name has a job\n"},
        {{"kept.jpg", "gone.jpg"},
         "error: --redo gone.jpg: the photograph is in neither the input nor the completed folder; nothing "
         "was "
         "changed\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(redo_before_batch(_database, _folders, c.names, err), 2);
        EXPECT_EQ(err.str(), c.line);
        EXPECT_EQ(*_database.find_job(kept), before);
        EXPECT_EQ(test::names_in(_folders.completed_dir), std::set<std::string>{"kept.jpg"});
    }
    EXPECT_EQ(_database.find_job(gone)->status, JobStatus::SUCCESS);

    std::ostringstream err;
    EXPECT_EQ(redo_before_batch(_database, _folders, {"kept.jpg", "kept.jpg"}, err), 0);
    EXPECT_EQ(_database.find_job(kept)->status, JobStatus::PENDING);
    EXPECT_EQ(test::names_in(_folders.input_dir), std::set<std::string>{"kept.jpg"});
}

TEST_F(RedoTest, NameNamesItsNewestJob) {
    const std::int64_t older = finished_job("photo.jpg", "first content");
    fs::remove(_folders.completed_dir / "photo.jpg");
    const std::int64_t newer = finished_job("photo.jpg", "second content");
    ASSERT_NE(older, newer);
    EXPECT_EQ(jobs_named(_database, {"photo.jpg"}), std::vector<std::int64_t>{newer});
    EXPECT_THROW(jobs_named(_database, {"PHOTO.JPG"}), RedoNameError);
}

}  // namespace
}  // namespace morvane
