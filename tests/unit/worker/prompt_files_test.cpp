/*
 * Checks how a photograph's prompt is chosen: from a text file of the same name beside it, or else
 * from the batch's prompt. The first test rewrites that file for each case and expects a prompt or
 * a PromptFileError. The second scans a folder holding such a file and expects only the
 * photographs back. Both work on real files in a temporary folder.
 */
#include "worker/prompt_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_queue/file_queue.h"
#include "path_text/path_text.h"
#include "worker/default_prompt.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and the byte-order mark exactly as given on every platform.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(PhotoPromptTest, OwnPromptFileReplacesTheBatchPromptUnlessBlank) {
    const QTemporaryDir root;
    const fs::path folder = path_text::from_qstring(root.path());
    const fs::path photo = folder / "b_market.png";
    write_file(photo, "photo");
    const QString batch = QStringLiteral("batch prompt");

    struct Case {
        const char* what;
        std::optional<std::string> file;  ///< the prompt file's bytes; none: no file
        std::optional<QString> expected;  ///< the prompt sent; none: PromptFileError
    };
    // The size limit is inclusive: MAX_PROMPT_BYTES is accepted, one byte more throws. In the last
    // case E9 opens a multi-byte UTF-8 sequence that never continues.
    const std::vector<Case> cases = {
        {"no prompt file", std::nullopt, batch},
        {"own prompt", "시장 사진: 간판은 그대로\n두 번째 줄",
         QStringLiteral("시장 사진: 간판은 그대로\n두 번째 줄")},
        {"byte-order mark dropped", "\xEF\xBB\xBFown", QStringLiteral("own")},
        {"blank file", " \n\t\r\n", batch},
        {"empty file", "", batch},
        {"at the bound", std::string(MAX_PROMPT_BYTES, 'a'),
         QString(static_cast<qsizetype>(MAX_PROMPT_BYTES), 'a')},
        {"past the bound", std::string(MAX_PROMPT_BYTES + 1, 'a'), std::nullopt},
        {"not UTF-8", "caf\xE9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's file; removing one that doesn't exist is no error.
        fs::remove(prompt_file_of(photo));
        if (c.file) write_file(prompt_file_of(photo), *c.file);
        if (c.expected) {
            EXPECT_EQ(prompt_for_photograph(photo, batch), *c.expected);
        } else {
            EXPECT_THROW(prompt_for_photograph(photo, batch), PromptFileError);
        }
    }
}

TEST(PhotoPromptTest, PromptFileIsNeverAPhotographOfTheScan) {
    const QTemporaryDir root;
    const fs::path folder = path_text::from_qstring(root.path());
    write_file(folder / "b_market.png", "photo");
    write_file(folder / "b_market.txt", "own prompt");
    write_file(folder / "a_street.jpg", "other photo");

    const InputScan scan = scan_input_folder(folder);

    ASSERT_EQ(scan.files.size(), 2u);
    EXPECT_EQ(scan.files[0].path.filename(), fs::path("a_street.jpg"));
    EXPECT_EQ(scan.files[1].path.filename(), fs::path("b_market.png"));
    // The prompt file must not be reported as left out either.
    EXPECT_TRUE(scan.left_out.empty());
    EXPECT_EQ(prompt_file_of(scan.files[1].path), folder / "b_market.txt");
}

}  // namespace
}  // namespace morvane
