// Stage reporting: progress never goes back within an operation, repeats are dropped.

#include "worker/stage_reporter.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(StageReporterTest, ProgressOnlyRisesAndAnUnchangedStageIsNotAnnouncedAgain) {
    std::vector<std::pair<std::string, int>> shown;
    StageReporter stages([&](const std::string& text, int progress) { shown.emplace_back(text, progress); });
    const struct {
        const char* text;
        int requested;
        int progress;  ///< what is shown, or -1 when nothing is
    } steps[] = {
        {"로그인 확인 중", 20, 20},
        {"새 대화 준비 중", 10, 20},  // asked for less: shown at the larger progress
        {"새 대화 준비 중", 10, -1},  // the same stage again: nothing happens
        {"새 대화 준비 중", 25, 25},  // the same text with more progress is news
        {"사진 작업 완료", 100, 100},
        {"로그인 확인 중", 15, 100},  // a login check after a finished photograph
    };
    for (const auto& step : steps) {
        const std::size_t before = shown.size();
        stages.set_stage(step.text, step.requested);
        if (step.progress < 0) {
            EXPECT_EQ(shown.size(), before) << step.text;
        } else {
            ASSERT_EQ(shown.size(), before + 1) << step.text;
            EXPECT_EQ(shown.back(), std::make_pair(std::string(step.text), step.progress));
        }
    }
    EXPECT_EQ(stages.stage_code(), "로그인 확인 중") << "without a code the text is the code";
    stages.set_stage("작업 준비 중", 5, "PREPARING");
    EXPECT_EQ(stages.stage_code(), "PREPARING");

    stages.reset();
    EXPECT_EQ(stages.progress(), -1);
    stages.set_stage("브라우저 실행 중", 10, "BROWSER_OPEN");
    EXPECT_EQ(shown.back(), std::make_pair(std::string("브라우저 실행 중"), 10));
}

}  // namespace
}  // namespace morvane
