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

void PrintTo(const ResetCase& c, std::ostream* out) {
    *out << c.notice;
}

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
        ResetCase{"Try again later.", std::nullopt},
        ResetCase{"You have reached the image generation rate limit. It resets in a few hours.",
                  std::nullopt},
        ResetCase{"", std::nullopt}, ResetCase{"GPT-4o limit reached", std::nullopt},
        ResetCase{"after 25:70", std::nullopt}));

// The time that belongs to "try again", "resets", "다시 시도", "후에": not every number with a
// unit, and days, dates, zones and lengths written as a clock read as people mean them.
INSTANTIATE_TEST_SUITE_P(
    TheResetsOwnPhrase, ResetTimeTest,
    ::testing::Values(
        // Other numbers with a unit are the limit's terms, not its reset.
        ResetCase{"You can create up to 50 images every 3 hours. Please try again in 17 minutes.",
                  at_seoul(2, 14, 17)},
        ResetCase{"이미지 생성 한도에 도달했습니다. 4초 후에 다시 시도해 주세요. (3시간당 50회)",
                  at_seoul(2, 14, 0, 4)},
        ResetCase{"You've used 50 images in 3 hours. Your limit resets in 45 minutes.", at_seoul(2, 14, 45)},
        ResetCase{"You have used 50 images in 3 hours.", std::nullopt},
        // Of two stated resets the later; a reset's words outrank a bare "after".
        ResetCase{"Try again in 17 minutes. Your limit resets in 3 hours.", at_seoul(2, 17, 0)},
        ResetCase{"Try again in 17 minutes or after 3:45 PM.", at_seoul(2, 14, 17)},
        // Compact and compound lengths, days included.
        ResetCase{"Try again in 2h13m", at_seoul(2, 16, 13)}, ResetCase{"2h13m", at_seoul(2, 16, 13)},
        ResetCase{"Try again in 2 days.", at_seoul(4, 14, 0)},
        ResetCase{"Try again in 1 day and 2 hours.", at_seoul(3, 16, 0)},
        ResetCase{"Try again in 0.5 hours", at_seoul(2, 14, 30)},
        ResetCase{"3일 후에 다시 시도해 주세요.", at_seoul(5, 14, 0)},
        ResetCase{"1일 2시간 후에 다시 시도해 주세요.", at_seoul(3, 16, 0)},
        ResetCase{"1시간 반 후에 다시 시도해 주세요.", at_seoul(2, 15, 30)},
        ResetCase{"하루 뒤에 다시 시도해 주세요.", at_seoul(3, 14, 0)},
        // After "in" (or before "후") a clock-like length is a length: an hour and a half.
        ResetCase{"Try again in 1:30", at_seoul(2, 15, 30)},
        ResetCase{"1:30 후에 다시 시도", at_seoul(2, 15, 30)},
        ResetCase{"Try again at 1:30", at_seoul(3, 1, 30)},
        // Days and dates, 12- and 24-hour clocks.
        ResetCase{"Try again tomorrow at 3:45 PM", at_seoul(3, 15, 45)},
        ResetCase{"Try again tomorrow.", at_seoul(3, 0, 0)},
        ResetCase{"Your limit resets on January 5, 2027 at 3:45 PM.", at_seoul(5, 15, 45)},
        ResetCase{"Your limit resets on Tuesday, Jan 5th at 15:45.", at_seoul(5, 15, 45)},
        ResetCase{"Try again on 5 January 2027 at 09:05", at_seoul(5, 9, 5)},
        ResetCase{"내일 오후 3시 45분 이후에 다시 시도하세요.", at_seoul(3, 15, 45)},
        ResetCase{"2027년 1월 5일 오후 3시 45분에 초기화됩니다.", at_seoul(5, 15, 45)},
        ResetCase{"1월 5일 15시 이후에 다시 시도해 주세요.", at_seoul(5, 15, 0)},
        ResetCase{"resets at midnight", at_seoul(3, 0, 0)},
        // A date without a year that has passed is next year's; one with its year stays.
        ResetCase{"Your limit resets on January 1 at 9:00 AM.",
                  QDateTime(QDate(2028, 1, 1), QTime(9, 0), Qt::OffsetFromUTC, 9 * 3600)},
        ResetCase{"Your limit resets on January 1, 2027 at 9:00 AM.", at_seoul(1, 9, 0)},
        // A named time zone; a past clock time there is the next day's there.
        ResetCase{"Try again after 2027-01-05 15:45 UTC", at_seoul(6, 0, 45)},
        ResetCase{"Try again after 2027-01-05T06:45:00Z", at_seoul(5, 15, 45)},
        ResetCase{"Try again at 6:45 AM UTC", at_seoul(2, 15, 45)},
        ResetCase{"Try again at 4:00 AM GMT", at_seoul(3, 13, 0)},
        ResetCase{"Try again at 3:45 PM KST", at_seoul(2, 15, 45)},
        ResetCase{"Try again at 10:45 UTC+4", at_seoul(2, 15, 45)},
        ResetCase{"Try again at 06:45+00:00", at_seoul(2, 15, 45)},
        // Huge lengths do not overflow: far, and beyond any bound (see below).
        ResetCase{"Try again in 9999 hours", NOW.addSecs(9999LL * 3600)},
        ResetCase{"Try again in 1,000 hours", NOW.addSecs(1000LL * 3600)},
        ResetCase{"Try again in 99999999999 hours", NOW.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS)},
        ResetCase{"Try again in 99999999999999999999 hours", NOW.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS)},
        // What cannot be made sense of is refused, so the fallback wait applies.
        ResetCase{"Try again at 3:45 PM ET", std::nullopt},
        ResetCase{"Try again in 2 hours at 3 PM", std::nullopt},
        ResetCase{"Try again in 2 hours and 3 hours", std::nullopt},
        ResetCase{"Try again on February 30 at 3 PM", std::nullopt},
        ResetCase{"Try again in 3 months", std::nullopt}, ResetCase{"Try again at 0:30 AM", std::nullopt},
        ResetCase{"오후 15시 이후에 다시 시도해 주세요", std::nullopt},
        ResetCase{"Try again in 17 minutes or after 25:70", at_seoul(2, 14, 17)},
        ResetCase{"Try again at 25:70 or in 17 minutes", std::nullopt}));

TEST(ResetTimeTest, ANumberTooLargeForAnyTypeIsFarNotAnOverflow) {
    const QString notice = QStringLiteral("Try again in %1 hours").arg(QString(400, QLatin1Char('9')));
    EXPECT_EQ(parse_usage_limit_reset(notice, NOW), NOW.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS));
}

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
    UsageLimitWaitSettings settings;
    QDateTime expected;
    bool stated;
    bool beyond_bound;
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
    *out << c.notice;
}

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, AddsTheMarginToAStatedTimeFallsBackWithoutOneAndKeepsToTheBound) {
    const ResumeCase& c = GetParam();
    const UsageLimitResume resume = usage_limit_resume(QString::fromUtf8(c.notice), NOW, c.settings);
    EXPECT_EQ(resume.at, c.expected) << c.notice << " -> " << resume.at.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(resume.stated, c.stated) << c.notice;
    EXPECT_EQ(resume.beyond_bound, c.beyond_bound) << c.notice;
}

constexpr UsageLimitWaitSettings DEFAULTS{.fallback_minutes = 60, .margin_seconds = 60, .max_wait_hours = 24};

INSTANTIATE_TEST_SUITE_P(
    Resumes, ResumeTest,
    ::testing::Values(
        ResumeCase{"6분 후", DEFAULTS, at_seoul(2, 14, 7), true, false},
        ResumeCase{"after 3:45 PM", DEFAULTS, at_seoul(2, 15, 46), true, false},
        ResumeCase{"limit reached", DEFAULTS, at_seoul(2, 15, 0), false, false},
        ResumeCase{"limit reached",
                   {.fallback_minutes = 0.05, .margin_seconds = 60},
                   at_seoul(2, 14, 0, 3),
                   false,
                   false},
        ResumeCase{"limit reached", {.fallback_minutes = -5, .margin_seconds = 60}, NOW, false, false},
        ResumeCase{
            "5초 후", {.fallback_minutes = 60, .margin_seconds = -10}, at_seoul(2, 14, 0, 5), true, false},
        // The bound is on when the limit lifts; the margin is the program's own.
        ResumeCase{"Try again in 24 hours", DEFAULTS, at_seoul(3, 14, 1), true, false},
        ResumeCase{"Try again in 24 hours and 1 minute", DEFAULTS, at_seoul(3, 14, 2), true, true},
        ResumeCase{"3일 후에 다시 시도해 주세요", DEFAULTS, at_seoul(5, 14, 1), true, true},
        ResumeCase{"3일 후에 다시 시도해 주세요", {.max_wait_hours = 72}, at_seoul(5, 14, 1), true, false},
        ResumeCase{"Try again in 9999 hours", DEFAULTS, NOW.addSecs(9999LL * 3600 + 60), true, true},
        ResumeCase{"Try again in 99999999999999999999 hours", DEFAULTS,
                   NOW.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS + 60), true, true},
        ResumeCase{"5초 후", {.max_wait_hours = 0}, at_seoul(2, 14, 1, 5), true, true},
        ResumeCase{"after 1:58 PM", {.max_wait_hours = 0}, at_seoul(2, 13, 59), true, false},
        // The fallback wait is bounded too, and huge settings do not overflow.
        ResumeCase{"limit reached", {.fallback_minutes = 2000}, NOW.addSecs(2000 * 60), false, true},
        ResumeCase{"limit reached",
                   {.fallback_minutes = 1e300},
                   NOW.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS),
                   false,
                   true},
        ResumeCase{"limit reached",
                   {.fallback_minutes = 60, .max_wait_hours = -3},
                   at_seoul(2, 15, 0),
                   false,
                   true}));

TEST(MomentTextTest, NamesTheDayOnlyWhenItIsNotToday) {
    const QDateTime now = QDateTime(QDate(2027, 1, 2), QTime(14, 0));
    EXPECT_EQ(usage_limit_moment_text(now.addSecs(6 * 60), now), QStringLiteral("14:06"));
    EXPECT_EQ(usage_limit_moment_text(now.addDays(3).addSecs(105 * 60), now),
              QStringLiteral("1월 5일 15:45"));
    EXPECT_EQ(usage_limit_moment_text(QDateTime(QDate(2028, 1, 1), QTime(9, 0)), now),
              QStringLiteral("2028년 1월 1일 09:00"));
    EXPECT_EQ(usage_limit_moment_text(now.addSecs(USAGE_LIMIT_LONGEST_READ_SECONDS), now),
              QStringLiteral("10년 이상 뒤"));
}

}  // namespace
}  // namespace morvane
