// Reading when a usage limit lifts from the service's notice, in Korean and English.

#include "worker/usage_limit_reset.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace morvane {
namespace {

// 2027-01-02 14:00:00 at UTC+9: a fixed moment, so every expectation is exact.
QDateTime at_seoul(int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2027, 1, day), QTime(hour, minute, second), Qt::OffsetFromUTC, 9 * 3600);
}
const QDateTime NOW = at_seoul(2, 14, 0);

struct ResetCase {
    const char* notice;
    std::optional<QDateTime> expected;
};

class ResetTimeTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTimeTest, ReadsTheStatedMoment) {
    const ResetCase& c = GetParam();
    const auto reset = parse_usage_limit_reset(QString::fromUtf8(c.notice), NOW);
    ASSERT_EQ(reset.has_value(), c.expected.has_value()) << c.notice;
    if (!reset) return;
    EXPECT_EQ(*reset, *c.expected) << c.notice << " -> " << reset->toString(Qt::ISODate).toStdString();
    EXPECT_EQ(reset->offsetFromUtc(), NOW.offsetFromUtc()) << "stays in the time zone of now";
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ResetTimeTest,
    ::testing::Values(
        // Durations, English.
        ResetCase{"You've hit the limit. Please try again in 2 hours and 13 minutes.", at_seoul(2, 16, 13)},
        ResetCase{"Try again in 6 minutes", at_seoul(2, 14, 6)}, ResetCase{"6 minutes", at_seoul(2, 14, 6)},
        ResetCase{"Limit resets in 1 hour.", at_seoul(2, 15, 0)},
        ResetCase{"Please wait 45 seconds", at_seoul(2, 14, 0, 45)},
        ResetCase{"resets in 1h 30m", at_seoul(2, 15, 30)},
        ResetCase{"Try again in an hour", at_seoul(2, 15, 0)},
        ResetCase{"Try again in 4 SECONDS", at_seoul(2, 14, 0, 4)},
        // Durations, Korean.
        ResetCase{"이미지 생성 한도에 도달했습니다. 2시간 13분 후에 다시 시도하세요.", at_seoul(2, 16, 13)},
        ResetCase{"6분 후", at_seoul(2, 14, 6)},
        ResetCase{"5초 후에 다시 시도해 주세요", at_seoul(2, 14, 0, 5)},
        ResetCase{"1시간 후 초기화됩니다", at_seoul(2, 15, 0)},
        // Clock times, English (12-hour and 24-hour).
        ResetCase{"You can generate more images after 3:45 PM.", at_seoul(2, 15, 45)},
        ResetCase{"after 3:45 p.m.", at_seoul(2, 15, 45)}, ResetCase{"Try again at 4 pm", at_seoul(2, 16, 0)},
        ResetCase{"resets at 12:30 PM", at_seoul(3, 12, 30)},
        ResetCase{"resets at 12:10 AM", at_seoul(3, 0, 10)},
        ResetCase{"available again at 15:45", at_seoul(2, 15, 45)},
        // Clock times, Korean.
        ResetCase{"오후 3시 45분 이후에 다시 시도하세요", at_seoul(2, 15, 45)},
        ResetCase{"오후 3시 이후", at_seoul(2, 15, 0)}, ResetCase{"오후 3시 반 이후", at_seoul(2, 15, 30)},
        ResetCase{"16시 10분 이후", at_seoul(2, 16, 10)}, ResetCase{"오후 3:45 이후", at_seoul(2, 15, 45)},
        ResetCase{"오전 12시 5분 이후", at_seoul(3, 0, 5)},
        // A clock time already past is tomorrow's; one just passed is today's.
        ResetCase{"after 9:30 AM", at_seoul(3, 9, 30)}, ResetCase{"오후 1시 이후", at_seoul(3, 13, 0)},
        ResetCase{"after 1:58 PM", at_seoul(2, 13, 58)},
        // No stated time.
        ResetCase{"이미지 생성 사용량 제한에 도달했습니다. 제한은 몇 시간 뒤에 초기화됩니다.", std::nullopt},
        ResetCase{"You have reached the image generation rate limit. It resets in a few hours.",
                  std::nullopt},
        ResetCase{"", std::nullopt}, ResetCase{"GPT-4o limit reached", std::nullopt},
        ResetCase{"after 25:70", std::nullopt}));

TEST(ResetTimeTest, ALocalNowGivesALocalMoment) {
    const QDateTime now = QDateTime::currentDateTime();
    const auto reset = parse_usage_limit_reset(QStringLiteral("6분 후"), now);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(now.secsTo(*reset), 360);

    const auto clock = parse_usage_limit_reset(QStringLiteral("after 11:59 PM"), now);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(clock->time(), QTime(23, 59));
}

struct ResumeCase {
    const char* notice;
    double fallback_minutes;
    int margin_seconds;
    QDateTime expected;
    bool stated;
};

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, AddsTheMarginToAStatedTimeAndFallsBackWithoutOne) {
    const ResumeCase& c = GetParam();
    const UsageLimitResume resume =
        usage_limit_resume(QString::fromUtf8(c.notice), NOW, c.fallback_minutes, c.margin_seconds);
    EXPECT_EQ(resume.at, c.expected) << c.notice << " -> " << resume.at.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(resume.stated, c.stated);
}

INSTANTIATE_TEST_SUITE_P(Resumes, ResumeTest,
                         ::testing::Values(ResumeCase{"6분 후", 60, 60, at_seoul(2, 14, 7), true},
                                           ResumeCase{"after 3:45 PM", 60, 60, at_seoul(2, 15, 46), true},
                                           ResumeCase{"limit reached", 60, 60, at_seoul(2, 15, 0), false},
                                           ResumeCase{"limit reached", 0.05, 60, at_seoul(2, 14, 0, 3),
                                                      false},
                                           ResumeCase{"limit reached", -5, 60, NOW, false},
                                           ResumeCase{"5초 후", 60, -10, at_seoul(2, 14, 0, 5), true}));

}  // namespace
}  // namespace morvane
