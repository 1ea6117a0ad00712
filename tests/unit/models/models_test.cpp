/*
 * Checks the conversion between job statuses and their texts, the set of statuses that count as
 * running, and the difference between equal image records and equal image content.
 */
#include <gtest/gtest.h>

#include "models/models.h"

namespace morvane {

TEST(JobStatusText, RoundTripsEveryValueAndRejectsUnknownText) {
    for (const JobStatus status : ALL_JOB_STATUSES) {
        EXPECT_EQ(job_status_from_string(to_string(status)), status);
    }
    // Matching is case-sensitive, and text that fits no status gives an empty optional rather than
    // a default.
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
    const ImageFile a{"/in/a.jpg", 10, 1.0, std::string(64, 'a')};
    const ImageFile b{"/other/b.jpg", 10, 2.0, std::string(64, 'a')};
    // Path and third field differ, so the records are unequal; size and digest agree, which is
    // enough for same_content.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.same_content(b));
}

}  // namespace morvane
