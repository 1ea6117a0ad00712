// The monitor's records: defaults the download relies on and the worker's two-element view.

#include "chatgpt_automation/generation/generation_records.h"

#include <gtest/gtest.h>

#include "models/identity_hash.h"

namespace {

using namespace morvane;

// A designated initialiser leaves the members it does not name at their default member
// initialisers, and those defaults are what the expectations read. The indexes default to -1
// because 0 is a real position, as image_index shows here.
TEST(GenerationRecords, DetectionWithoutControlKeepsTheUnknownActionDefaults) {
    const ImageDetection detection{
        .selector = "img", .image_index = 0, .natural_width = 1024, .natural_height = 768, .identity = "abc"};
    EXPECT_EQ(detection.scope_name, "latest_assistant");
    EXPECT_EQ(detection.stable_action_type, "unknown_image_action");
    EXPECT_EQ(detection.assistant_index, -1);
    EXPECT_EQ(detection.stable_action_index, -1);
    EXPECT_EQ(detection.stable_action_sibling_index, -1);
    EXPECT_FALSE(detection.connected_download_locator);
    EXPECT_FALSE(detection.stable_action_locator);
    EXPECT_FALSE(detection.download_button_found);
}

TEST(GenerationRecords, ResultDecomposesIntoSnapshotAndDetection) {
    GenerationMonitorResult result;
    result.snapshot.assistant_message_count = 3;
    result.detection.selector = "figure img";
    // The binding takes exactly two names, snapshot first and detection second, although the
    // result also carries a status. Changing the size or order of that view breaks this line or
    // the checks below it.
    const auto& [snapshot, detection] = result;
    EXPECT_EQ(snapshot.assistant_message_count, 3);
    EXPECT_EQ(detection.selector, "figure img");
    // Nothing above sets the status, so COMPLETED is its default.
    EXPECT_EQ(result.status, GenerationMonitorStatus::COMPLETED);
}

TEST(GenerationRecords, EnumerationTextsAreTheirNames) {
    EXPECT_EQ(to_string(GenerationImageState::STABILIZING), "STABILIZING");
    EXPECT_EQ(to_string(GenerationImageState::INVALID), "INVALID");
    EXPECT_EQ(to_string(GenerationMonitorStatus::TIMEOUT), "TIMEOUT");
}

// The digest text is the first 16 hex digits, which is 8 bytes of the hash.
TEST(IdentityHash, ShortDigestAndRoundingHalvesToEven) {
    // SHA-256("abc") begins ba7816bf8f01cfea.
    EXPECT_EQ(short_sha256("abc"), "ba7816bf8f01cfea");
    struct Case {
        double value;
        long long rounded;
    };
    // The ties tell this rounding from std::round: 0.5 gives 0 and 2.5 gives 2, where std::round
    // would give 1 and 3.
    for (const Case c :
         {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{1.25, 1}, Case{0.75, 1}})
        EXPECT_EQ(round_half_even(c.value), c.rounded) << c.value;
}

}  // namespace
