// The text and state rules of attachment and prompt entry, without a page.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "chatgpt_automation/attachment_state.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/prompt_input.h"
#include "chatgpt_automation/prompt_text.h"
#include "unit/chatgpt_automation/default_prompt.h"

namespace morvane {
namespace {

using testing::DEFAULT_KOREAN_PROMPT;

// Replaces every occurrence of `from`. The search resumes after the inserted text, so a
// replacement that contains `from` is not replaced again; otherwise turning " " into "  " would
// never end. `from` must not be empty, since an empty string matches at any position and the text
// would keep growing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each case isolates one normalization rule. Other tests here rely on the result: paragraphs
// separated by a blank line and lines separated by a single break come out as the same text.
TEST(NormalizePromptText, Cases) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"line endings", "a\r\nb\rc\n", "a\nb\nc"},
        {"blanks inside and around lines", "  a   b\t\tc  \n\t d ", "a b c\nd"},
        {"no-break spaces become spaces", "a\u00A0\u00A0b", "a b"},
        {"zero-width characters vanish", "\u200Ba\u200C\u200Db\u2060c\uFEFF", "abc"},
        {"blank lines vanish", "a\n\n \t\n\nb", "a\nb"},
        {"ideographic spaces trimmed at the ends only", "\u3000a\u3000b\u3000", "a\u3000b"},
        {"decomposed Hangul composed", "\u1112\u1161\u11AB", "\uD55C"},
        {"blank only", " \n\u200B\t\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_prompt_text(c.input), c.expected) << c.name;
}

// The ratio is twice the number of matched characters divided by the combined length of both
// strings. Every expected value below is written in that form or follows from it.
TEST(SimilarityRatio, GestaltMatchingWithPopularCharactersLeftOutAsSeeds) {
    // Both strings are 253 characters long, 506 together. The long x and y runs stand in opposite
    // order, so at most one run could match, and here neither may start a match. That leaves the
    // three characters of "abc": 2 * 3 / 506.
    const std::string long_mirror_a = std::string(150, 'x') + "abc" + std::string(100, 'y');
    const std::string long_mirror_b = std::string(100, 'y') + "abc" + std::string(150, 'x');
    // Also 253 characters. The "abc" starts the block, and the x run is then added to it as its
    // continuation. Against the variant with a "z", the block stops after 3 + 240 = 243
    // characters, and the nine x behind the "z" add nothing, because x cannot start a block.
    const std::string runs = "abc" + std::string(250, 'x');
    struct Case {
        std::string first;
        std::string second;
        double ratio;
    };
    // First row traced: "abcd" and "bcde" share the block "bcd", so the ratio is 2 * 3 / 8 = 0.75.
    // Two empty strings count as equal, which also avoids a division by zero.
    const std::vector<Case> cases = {
        {"abcd", "bcde", 0.75},
        // Below 200 characters every character seeds: the long x run matches.
        {std::string(150, 'x') + "abc", "abc" + std::string(150, 'x'), 2.0 * 150 / 306},
        // From 200 characters on, frequent characters seed nothing: only "abc" matches.
        {long_mirror_a, long_mirror_b, 6.0 / 506},
        {[] {
             std::string text;
             // 240 characters in which a and b occur 120 times each. Both are too frequent to
             // start a match and no rare character is left to do so, hence the 0.0 although the
             // two texts are nearly the same.
             for (int i = 0; i < 120; ++i) text += "ab";
             return text;
         }(),
         [] {
             std::string text;
             for (int i = 0; i < 120; ++i) text += "ba";
             return text;
         }(),
         0.0},
        // ... but they still lengthen a block found without them.
        {runs, runs, 1.0},
        {runs, "abc" + std::string(240, 'x') + "z" + std::string(9, 'x'), 2.0 * 243 / 506},
        {"", "", 1.0},
        {"abc", "", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(similarity_ratio(c.first, c.second), c.ratio, 1e-12) << c.first << " / " << c.second;
}

// Confirmation and the two key phrase flags are checked separately, because a text may contain
// both the first and the last phrase and still be refused.
TEST(PromptReadBack, MatchingRuleAgainstTheDefaultPrompt) {
    const std::string prompt = DEFAULT_KOREAN_PROMPT;
    const std::string expected = normalize_prompt_text(prompt);
    // Lengths are counted in code points, not in UTF-8 bytes: a Hangul syllable takes three bytes,
    // and cutting by bytes could split one.
    const std::u32string flat = QString::fromStdString(replaced(expected, "\n", " ")).toStdU32String();
    const auto lines = QString::fromStdString(expected).split('\n');
    const std::string first_line = lines.front().toStdString();
    const std::string last_line = lines.back().toStdString();

    // First and last lines intact, the middle cut so that 79 % of the prompt remains.
    const std::size_t kept = flat.size() * 79 / 100;
    // Leaves room for the last line and the one space before it, so that the joined text has
    // exactly `kept` code points. With a flat text of 1000 and a last line of 50: kept is 790, the
    // head is 790 - 50 - 1 = 739, and 739 + 1 + 50 = 790.
    const std::u32string head =
        flat.substr(0, kept - QString::fromStdString(last_line).toStdU32String().size() - 1);
    const std::string seventy_nine_percent = QString::fromStdU32String(head).toStdString() + " " + last_line;

    const std::string middle_char_lost = replaced(prompt, "연령대", "연령");
    struct Case {
        const char* name;
        std::string read_back;
        bool confirmed;
        bool first_found;
        bool last_found;
    };
    // The spacing variants must confirm because they normalize to the same text. The later rows
    // change the wording, the amount of text or both.
    const std::vector<Case> cases = {
        {"double line breaks", prompt, true, true, true},
        {"single line breaks", replaced(prompt, "\n\n", "\n"), true, true, true},
        {"extra blanks", "  " + replaced(replaced(prompt, " ", "  "), "\n\n", " \n \t\n "), true, true, true},
        {"zero-width characters", replaced(replaced(prompt, "\n\n", "\u200B\n\n\u200B"), ", ", ",\uFEFF "),
         true, true, true},
        {"paragraphs on CR LF", replaced(prompt, "\n", "\r\n"), true, true, true},
        {"first line lost its full stop",
         replaced(prompt, "주세요.\n\n모든 인물은 서양인", "주세요\n\n모든 인물은 서양인"), true, true, true},
        // The whole prompt and more would send that more: only the prompt itself confirms.
        {"typed twice", prompt + "\n" + prompt, false, true, true},
        {"leftover text before it", "이전 글\n" + prompt, false, true, true},
        {"one character lost in the middle", middle_char_lost, true, true, true},
        {"79 % of the prompt", seventy_nine_percent, false, true, true},
        {"changed first line", replaced(prompt, "자연스럽게 변경해", "조금 다르게 바꿔"), false, false, true},
        {"last line missing", prompt.substr(0, prompt.rfind("\n\n")), false, true, false},
        {"empty", "", false, false, false},
    };
    for (const Case& c : cases) {
        // Both arguments go in normalized, as the comparison is given them here; the raw read-back
        // would differ from `expected` in its blank lines alone.
        const PromptReadBack result = compare_prompt_read_back(expected, normalize_prompt_text(c.read_back));
        EXPECT_EQ(result.confirmed, c.confirmed) << c.name;
        EXPECT_EQ(result.first_key_phrase_found, c.first_found) << c.name;
        EXPECT_EQ(result.last_key_phrase_found, c.last_found) << c.name;
    }
}

// Shows that the length rule stands on its own, next to the similarity threshold.
TEST(PromptReadBack, ExactPartShorterThanFourFifthsIsRefusedWhateverItsRatio) {
    // 100 characters flat; below 200 every character seeds, so an exact part scores 2 n / (100 + n).
    const std::string first = "first line.";
    const std::string last = "last line";
    // Filler of running digits. The first line has 11 characters, the last 9, and two line breaks
    // join the parts, so the filler gets 100 - 11 - 9 - 2 = 78.
    std::string middle;
    while (middle.size() < 100 - first.size() - last.size() - 2) middle += std::to_string(middle.size() % 10);
    const std::string expected = first + "\n" + middle + "\n" + last;
    const std::string flat = replaced(expected, "\n", " ");
    ASSERT_EQ(flat.size(), 100u);
    // The two lengths lie on either side of four fifths of 100. Their ratios are 2 * 79 / 179 =
    // 0.883 and 2 * 80 / 180 = 0.889, both above 0.85, so only the length can tell them apart.
    for (const std::size_t length : {79u, 80u}) {
        const std::string part = flat.substr(0, length - last.size() - 1) + " " + last;
        EXPECT_GE(similarity_ratio(flat, part), 0.85) << length;
        EXPECT_EQ(compare_prompt_read_back(expected, part).confirmed, length == 80) << length;
    }
}

TEST(EnterPrompt, BlankPromptFailsBeforeAnyPageAccess) {
    // Without a page, any page access would fail with the driver's closed-target error instead.
    ChatGptAutomation automation(nullptr, "https://chat.example/", "/nonexistent/errors");
    // The last value looks non-empty to a plain whitespace check: it is blank only once zero-width
    // characters are dropped and no-break spaces count as spaces.
    for (const std::string blank : {"", "   ", " \n\r\n\t", "\u200B\n\u00A0"}) {
        try {
            automation.enter_prompt(blank, 3, "photo.jpg");
            ADD_FAILURE() << "accepted a blank prompt";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "EMPTY_PROMPT");
            EXPECT_STREQ(failure.what(), "Prompt is empty");
            // The failure comes before there is a page state worth recording, so it names no
            // artifact folder.
            EXPECT_FALSE(failure.artifact_dir());
        }
    }
}

TEST(AttachmentState, SignalsCountsAndRetention) {
    struct Case {
        const char* name;
        AttachmentSignals seen;
        bool preview;
        bool upload_complete;
        int signal_count;
    };
    // The last two rows differ only in the error flag: with nothing seen, the absence of an error
    // still counts as one signal, and an error brings the count to 0.
    const std::vector<Case> cases = {
        {"uploaded and ready", {true, true, true, true, true, false, false, true}, true, true, 7},
        {"still uploading", {true, true, true, true, true, true, false, false}, true, false, 5},
        {"file name stands in for the preview",
         {false, true, true, false, false, false, false, true},
         true,
         true,
         5},
        // Nothing of the attachment shows, yet a ready send button and no error are two signals.
        {"only the send button", {false, false, false, false, false, false, false, true}, false, false, 2},
        {"upload failed", {false, false, false, false, false, false, true, false}, false, false, 0},
        {"nothing at all", {}, false, false, 1},
    };
    for (const Case& c : cases) {
        const AttachmentState state = AttachmentState::from_signals(c.seen);
        EXPECT_EQ(state.preview_exists, c.preview) << c.name;
        EXPECT_EQ(state.upload_complete, c.upload_complete) << c.name;
        EXPECT_EQ(state.signal_count(), c.signal_count) << c.name;
        // Two signals are enough to count as retained, so an attachment that is still uploading is
        // retained without being complete.
        EXPECT_EQ(state.retained(), c.signal_count >= 2) << c.name;
        // One reading cannot show stability, so the state built from it starts as not stable.
        EXPECT_FALSE(state.stable) << c.name;
    }
}

TEST(PromptInputScore, EarlierSelectorsTestIdViewAndDepth) {
    const ViewportSize window{1280, 800};
    const std::string test_id = "textarea[data-testid='prompt-textarea']";
    const std::string generic = "div[contenteditable='true'][role='textbox']";
    // The terms are: 100 for the selector's place in the list, less 2 for each place further down;
    // 100 for the test id; 30 for lying in the window; and up to 30 for depth, here 700 / 800 * 30
    // = 26.25.
    EXPECT_DOUBLE_EQ(prompt_input_score(0, test_id, {100, 700, 600, 40}, window), 100 + 100 + 30 + 26.25);
    // Place 3 gives 100 - 3 * 2 = 94, and the depth share is 400 / 800 * 30 = 15.
    EXPECT_DOUBLE_EQ(prompt_input_score(3, generic, {100, 400, 600, 40}, window), 94 + 30 + 15);
    // Below the window: no view bonus, the depth share capped at 30.
    EXPECT_DOUBLE_EQ(prompt_input_score(3, generic, {100, 900, 600, 40}, window), 94 + 30);
    // The box ends at -20, above the window: no view bonus, and the depth share stops at 0 instead
    // of going negative.
    EXPECT_DOUBLE_EQ(prompt_input_score(3, generic, {100, -60, 600, 40}, window), 94);
    // An unknown window size limits nothing and adds no depth share.
    EXPECT_DOUBLE_EQ(prompt_input_score(6, "#prompt-textarea", {5000, 5000, 10, 10}, {}), 88 + 30);

    // The locator has no page behind it; ranking two candidates needs only their scores and boxes.
    const cdp::Locator nowhere(nullptr, cdp::Json::array());
    PromptInputCandidate upper{generic, nowhere};
    upper.score = 139;
    upper.bounding_box = cdp::Box{0, 100, 10, 10};
    // Copied after the score is set, so the two candidates differ in their boxes alone.
    PromptInputCandidate lower = upper;
    lower.bounding_box = cdp::Box{0, 500, 10, 10};
    EXPECT_TRUE(outranks(lower, upper)) << "equal scores: the lower element wins";
    EXPECT_FALSE(outranks(upper, lower));
    // The comparison is strict: a full tie answers false in both directions, so an equal candidate
    // does not displace an earlier one.
    EXPECT_FALSE(outranks(upper, upper)) << "the one examined first keeps its place";
}

}  // namespace
}  // namespace morvane
