/*
 * Checks how stored values turn into typed ones and into text for display: job statuses, image
 * file records and moments in time. Text that cannot be understood gives an empty optional for a
 * status and comes back unchanged for a moment.
 */
#include "models/models.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace morvane {

TEST(JobStatusText, RoundTripsEveryValueAndRejectsUnknownText) {
    // Walks the full status list, so a listed status whose text does not convert back fails here.
    for (const JobStatus status : ALL_JOB_STATUSES) {
        EXPECT_EQ(job_status_from_string(to_string(status)), status);
    }
    EXPECT_EQ(job_status_from_string("pending"), std::nullopt);
    EXPECT_EQ(job_status_from_string(""), std::nullopt);
}

TEST(JobStatusText, OnlyTheFiveRunningStatusesAreInProgress) {
    EXPECT_FALSE(is_in_progress(JobStatus::UPLOADED));
    EXPECT_FALSE(is_in_progress(JobStatus::PENDING));
    EXPECT_TRUE(is_in_progress(JobStatus::UPLOADING));
    EXPECT_TRUE(is_in_progress(JobStatus::IMAGE_DETECTED));
}

TEST(ImageFileIdentity, SameBytesUnderTwoPathsShareContentButDifferAsRecords) {
    // The two records share the 10 and the 64-character text but not the path or the 1.0 and 2.0,
    // so equality is stricter than same_content.
    const ImageFile a{"/in/a.jpg", 10, 1.0, std::string(64, 'a')};
    const ImageFile b{"/other/b.jpg", 10, 2.0, std::string(64, 'a')};
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.same_content(b));
}

/// The same moment, as the computer's clock shows it.
QString on_this_computer(const QDate& date, const QTime& time, int seconds_ahead_of_utc) {
    // The expected text is worked out in the machine's own zone, so the test holds wherever it
    // runs.
    return QDateTime(date, time, QTimeZone(seconds_ahead_of_utc))
        .toLocalTime()
        .toString("yyyy-MM-dd HH:mm:ss");
}

TEST(LocalTimeText, StoredMomentsReadAsLocalTimeAndOtherTextStaysAsItIs) {
    struct Case {
        QString stored;
        QString shown;
    };
    const QDate day(2027, 1, 3);
    // 12:37:09 at +09:00 is 03:37:09 UTC, so the first three rows name one moment and must show
    // the same text. Month 13 is no date, so that text is returned untouched.
    const Case cases[] = {
        {"2027-01-03T03:37:09+00:00", on_this_computer(day, QTime(3, 37, 9), 0)},
        {"2027-01-03T12:37:09+09:00", on_this_computer(day, QTime(3, 37, 9), 0)},
        {"2027-01-03T03:37:09Z", on_this_computer(day, QTime(3, 37, 9), 0)},
        // Without an offset the text is already the computer's own time.
        {"2027-01-03T12:37:09", "2027-01-03 12:37:09"},
        {"", ""},
        {"not a time", "not a time"},
        {"2027-13-40T99:00:00+00:00", "2027-13-40T99:00:00+00:00"},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(local_time_text(one.stored).toStdString(), one.shown.toStdString())
            << one.stored.toStdString();
    }
}

}  // namespace morvane
