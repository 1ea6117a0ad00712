// Image signatures and identities: what counts as the same image from one cycle to the next.

#include <gtest/gtest.h>

#include <vector>

#include "chatgpt_automation/generation/image_probe.h"

namespace {

using namespace morvane;

// Reference signature that the cases below alter one field at a time. The change count is not
// listed, so it keeps its default.
ImageSignature base() {
    return {"fp", 1024, 768, 448.0, 336.0, 12.0};
}

TEST(ImageSignature, DriftUpToTwoPixelsIsTheSameImage) {
    struct Case {
        const char* name;
        ImageSignature previous;
        bool match;
    };
    // Applies one change to a fresh copy of base(), so no case can leak into the next.
    auto with = [](auto change) {
        ImageSignature s = base();
        change(s);
        return s;
    };
    // The tolerance includes its limit: a rendered width of 450 against 448 matches, 450.01 does
    // not. It covers rendered size and relative top in both directions, while source, natural size
    // and change count must be equal, so 1023 against 1024 already fails.
    const std::vector<Case> cases = {
        {"identical", base(), true},
        {"width_exactly_2", with([](ImageSignature& s) { s.rendered_width += 2.0; }), true},
        {"height_exactly_minus_2", with([](ImageSignature& s) { s.rendered_height -= 2.0; }), true},
        {"relative_top_exactly_2", with([](ImageSignature& s) { s.relative_top += 2.0; }), true},
        {"width_over_2", with([](ImageSignature& s) { s.rendered_width += 2.01; }), false},
        {"relative_top_over_2", with([](ImageSignature& s) { s.relative_top -= 2.5; }), false},
        {"other_source", with([](ImageSignature& s) { s.source_fingerprint = "other"; }), false},
        {"other_natural_width", with([](ImageSignature& s) { s.natural_width = 1023; }), false},
        {"other_natural_height", with([](ImageSignature& s) { s.natural_height = 769; }), false},
        // Same source and size, but the page changed the picture in between (away and back).
        {"picture_changed_between", with([](ImageSignature& s) { s.change_count += 2; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(image_signatures_match(base(), c.previous), c.match) << c.name;
    // With no earlier signature there is nothing to match, so a first sighting is never reported
    // as the same image.
    EXPECT_FALSE(image_signatures_match(base(), std::nullopt));
}

TEST(ImageSignature, SourceFingerprintHashesTheRawCurrentSource) {
    ImageProbe probe;
    probe.src = "https://x.test/a.png?v=1";
    // Taken while current_src is still unset, so this fingerprint comes from src. Once current_src
    // is filled it takes over, and a different query string alone is enough to change the hash.
    const ImageSignature from_src = image_signature(probe);
    probe.current_src = "https://x.test/a.png?v=2";
    EXPECT_NE(image_signature(probe).source_fingerprint, from_src.source_fingerprint);
    EXPECT_EQ(from_src.source_fingerprint.size(), 16u);
}

TEST(SpatialIdentity, RoundsTwentyPixelCellsHalvesToEven) {
    struct Case {
        double left;
        double top;
        const char* identity;
    };
    // Each coordinate is divided by 20 and a half goes to the even neighbour: 10 gives 0.5 and
    // cell 0, 30 gives 1.5 and cell 2, 50 gives 2.5 and cell 2, 70 gives 3.5 and cell 4. For -10
    // the result must print as 0, not as a negative zero.
    for (const Case c : {Case{0, 0, "latest_assistant:2:0:0"}, Case{5, 0, "latest_assistant:2:0:0"},
                         Case{25, 0, "latest_assistant:2:1:0"}, Case{10, 30, "latest_assistant:2:0:2"},
                         Case{50, 70, "latest_assistant:2:2:4"}, Case{-10, 0, "latest_assistant:2:0:0"}})
        EXPECT_EQ(spatial_identity("latest_assistant", 2, c.left, c.top), c.identity)
            << c.left << "," << c.top;
}

TEST(ImagePageIdentity, ProbeIdentityElseHashOfSourceSizeAndBox) {
    ImageProbe probe;
    probe.element_identity = "mrv-img-3";
    EXPECT_EQ(image_page_identity(probe, "blob:"), "mrv-img-3");
    // An identity set by the page wins outright, so it has to be cleared before the hashed
    // fallback can be seen.
    probe.element_identity.clear();
    probe.natural_width = 300;
    const std::string fallback = image_page_identity(probe, "blob:");
    EXPECT_EQ(fallback.size(), 16u);
    probe.bounding_left = 0.4;  // rounds to the same whole pixel
    EXPECT_EQ(image_page_identity(probe, "blob:"), fallback);
    // A whole pixel changes the rounded box and with it the hash.
    probe.bounding_left = 1.0;
    EXPECT_NE(image_page_identity(probe, "blob:"), fallback);
}

}  // namespace
