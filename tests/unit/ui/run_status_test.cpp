/*
 * Checks the Korean status text for a usage-limit wait against a fixed current time, so the
 * outcome does not depend on the clock of the machine.
 */
#include "ui/run_status.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

TEST(RunStatusTest, AUsageLimitWaitNamesTheClockTimeAndTheDayWhenItIsNotToday) {
    const QDateTime now(QDate(2027, 1, 3), QTime(11, 40, 5));
    struct Case {
        QDateTime resume_at;
        const char* shown;
    };
    // Seconds are cut off, not rounded: 12:40:59 shows as 12:40. The date decides whether the day
    // is named, not the length of the wait, so 00:05 the next morning already carries it.
    const Case cases[] = {
        {QDateTime(QDate(2027, 1, 3), QTime(12, 40, 59)), "사용 한도 해제 대기 (12:40에 다시 시작)"},
        {QDateTime(QDate(2027, 1, 3), QTime(23, 59)), "사용 한도 해제 대기 (23:59에 다시 시작)"},
        {QDateTime(QDate(2027, 1, 4), QTime(0, 5)), "사용 한도 해제 대기 (1월 4일 00:05에 다시 시작)"},
        {QDateTime(QDate(2027, 2, 11), QTime(9, 0)), "사용 한도 해제 대기 (2월 11일 09:00에 다시 시작)"},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(usage_limit_wait_status(one.resume_at, now).toStdString(), one.shown);
    }
}

}  // namespace
}  // namespace morvane::ui
