// The message parser against nlohmann's own: the same values and number
// kinds for valid JSON, a syntax error for anything else.

#include "cdp/message_reader.h"
#include "support/utf16_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

namespace {

using cdp::Json;

using morvane::test::utf16;

TEST(MessageReaderTest, ValidJsonReadsAsNlohmannReadsIt) {
    // The long integers sit at the edges of the 64-bit kinds: 18446744073709551615 is the largest
    // unsigned value, while one more, or one below the smallest signed value, turns into a
    // floating-point number. A repeated key keeps its last value, and 1e-400 underflows to zero
    // without being an error.
    const std::vector<std::string> texts = {
        R"({"id":7,"result":{"result":{"type":"string","value":"<!DOCTYPE html><p class=\"a\">x</p>\n"}}})",
        R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F1","url":"https://x/?q=a&b=c"}},"sessionId":"S"})",
        R"( [ 1 , -2 , 0 , -0 , 3.25 , -1.5e-3 , 2E+2 , 1e2 , 18446744073709551615 , 18446744073709551616 , -9223372036854775809 ] )",
        R"({"escapes":"\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00","raw":"é中😀 한글"})",
        R"({"empty":{},"list":[],"text":"","nested":[[[{"a":[null,true,false]}]]]})",
        R"({"same":1,"same":2})",
        "\t\r\n {\"spaced\" :\n\"yes\" } \n",
        "\"only a string\"",
        "1e-400",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Json expected = Json::parse(text);
        const Json got = cdp::parse_message(utf16(text));
        EXPECT_EQ(got, expected);
        // Number kinds matter to callers that ask is_number_integer() or get<int>().
        EXPECT_EQ(got.dump(), expected.dump());
        // Equality treats 1 and 1.0 as the same, and the dump prints signed and unsigned alike, so
        // only the type tells all number kinds apart. For a text that is not an array the loop
        // ends at once.
        for (std::size_t i = 0; expected.is_array() && i < expected.size(); ++i) {
            EXPECT_EQ(got[i].type(), expected[i].type()) << i;
        }
    }
}

TEST(MessageReaderTest, InvalidJsonIsASyntaxError) {
    // Two entries are well-formed by the grammar and are refused for their size: 1e400 overflows a
    // double, and the last one nests 601 arrays, with brackets that balance.
    const std::vector<std::string> texts = {
        "",
        "   ",
        "{",
        "}",
        "[1,]",
        "[1 2]",
        R"({"a" 1})",
        R"({"a":1,})",
        R"({a:1})",
        "tru",
        "nul",
        "01",
        "1.",
        "1e",
        "-",
        "+1",
        ".5",
        R"("open)",
        R"("bad \x escape")",
        R"("\u12")",
        R"("\u12G4")",
        "\"tab\there\"",
        "1 2",
        R"({"a":1}})",
        "1e400",
        "[" + std::string(600, '[') + std::string(601, ']'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(cdp::parse_message(utf16(text)), cdp::MessageSyntaxError);
    }
}

TEST(MessageReaderTest, LongStringOfManyRunsArrivesWhole) {
    std::string html;
    // Each line holds two quotes and a newline, which the dump escapes, so the string is broken by
    // 60000 escapes. The dash adds a character that is three bytes in UTF-8 but one UTF-16 unit,
    // which would expose lengths counted in the wrong unit.
    for (int i = 0; i < 20000; ++i) html += "<div class=\"item\">Item " + std::to_string(i) + " — ok</div>\n";
    const Json message = {{"id", 1}, {"result", {{"value", html}}}};
    EXPECT_EQ(cdp::parse_message(utf16(message.dump()))["result"]["value"], html);
}

}  // namespace
