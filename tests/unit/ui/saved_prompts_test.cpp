// Saved prompts in the window, and the mark of a photograph that has its own prompt.

#include "config/saved_prompts.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <fstream>

#include "ui/saved_prompts_bar.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

using test::WindowFixture;

// Binary mode keeps the bytes as given, without newline translation, which the byte comparison of
// the damaged file relies on. The temporary stream closes at the end of the statement, so the file
// is complete before a window reads it.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// Answers the bar's dialogs: the name to save under and each question, in turn.
struct Answers {
    // Read at each call of the asker, not at attach(), so a test can change the name between two
    // clicks.
    std::optional<QString> name;
    bool confirm = true;
    QStringList questions;

    // Both callbacks hold `this`, so the object must neither move nor end while the bar can still
    // ask something.
    void attach(SavedPromptsBar& bar) {
        bar.set_name_asker([this](const QString&) { return name; });
        bar.set_confirmer([this](const QString& question) {
            questions << question;
            return confirm;
        });
    }
};

QPlainTextEdit* prompt_field(MainWindow& window) {
    return window.findChild<QPlainTextEdit*>("prompt");
}

QStringList names_of(MainWindow& window) {
    const auto* names = window.findChild<QComboBox*>("saved_prompts");
    QStringList shown;
    for (int i = 0; i < names->count(); ++i) shown << names->itemText(i);
    return shown;
}

// Two new prompts are saved and one overwrite is refused; a second window over the same root then
// has to list, apply and remove what the first one stored.
TEST(SavedPromptsTest, SavedPromptsSurviveARestartAndChoosingOneFillsThePrompt) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    Answers answers;
    answers.attach(window.saved_prompts());

    prompt_field(window)->setPlainText(QStringLiteral("시장 사진 명령문"));
    // The blanks around the name are dropped: the list below shows it without them, and the later
    // save under the bare name counts as the same one.
    answers.name = QStringLiteral("  시장용 ");
    fixture.click("saved_prompt_save");
    prompt_field(window)->setPlainText(QStringLiteral("거리 사진 명령문"));
    answers.name = QStringLiteral("거리용");
    fixture.click("saved_prompt_save");
    // The same name again: replaced only when the user agrees.
    prompt_field(window)->setPlainText(QStringLiteral("바뀐 명령문"));
    answers.name = QStringLiteral("시장용");
    answers.confirm = false;
    fixture.click("saved_prompt_save");
    // One question after three saves: the two new names were stored without asking.
    EXPECT_EQ(answers.questions.size(), 1);
    EXPECT_EQ(names_of(window), (QStringList{"시장용", "거리용"}));

    // The first window is still open here, so the prompts must have reached the disk when they
    // were saved, not when a window closed.
    MainWindow restarted(fixture.config(), MainWindow::WorkerThread::DoNotStart);
    EXPECT_EQ(names_of(restarted), (QStringList{"시장용", "거리용"}));
    auto* names = restarted.findChild<QComboBox*>("saved_prompts");
    names->setCurrentIndex(0);
    // QComboBox emits activated only for a choice made by the user, so setCurrentIndex() alone
    // would not stand for one.
    emit names->activated(0);
    // The first text, not the changed one: the refused overwrite left the stored prompt alone.
    EXPECT_EQ(prompt_field(restarted)->toPlainText(), QStringLiteral("시장 사진 명령문"));

    Answers second;
    second.attach(restarted.saved_prompts());
    restarted.findChild<QPushButton*>("saved_prompt_remove")->click();
    EXPECT_EQ(names_of(restarted), QStringList{"거리용"});
    // A separate object loads the file again, so this checks what the removal left on disk and not
    // just the list in the window.
    SavedPrompts stored(saved_prompts_file(fixture.root()));
    stored.load();
    EXPECT_EQ(stored.prompts(), (std::vector<SavedPrompt>{{"거리용", "거리 사진 명령문"}}));
}

TEST(SavedPromptsTest, ADamagedFileIsSaidAndKeptUntilTheNextChange) {
    WindowFixture fixture;
    // The array and the outer object are never closed. The file has to be written before
    // fixture.window(), which builds the window on its first call.
    write_text(saved_prompts_file(fixture.root()), "{\"prompts\": [{\"name\": 3}");
    MainWindow& window = fixture.window();
    EXPECT_TRUE(names_of(window).isEmpty());
    EXPECT_TRUE(window.run().last_shown_error().contains(QStringLiteral("SAVED_PROMPTS_ERROR")))
        << window.run().last_shown_error().toStdString();
    std::ifstream in(saved_prompts_file(fixture.root()));
    // Opening the window must leave the damaged file as it was, byte for byte, so that its
    // contents can still be rescued by hand.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"prompts\": [{\"name\": 3}");
}

TEST(SavedPromptsTest, APhotographWithItsOwnPromptIsMarkedWithThePromptAsTooltip) {
    WindowFixture fixture({"a.jpg", "b_market.png", "c.jpg"});
    write_text(fixture.input_dir() / "b_market.txt", "간판은 그대로 두세요.\n");
    // A lone 0xE9 byte at the end of the text is not valid UTF-8, which makes this prompt file
    // unusable while the one for b_market is fine.
    write_text(fixture.input_dir() / "c.txt", std::string("caf\xE9"));
    MainWindow& window = fixture.window();
    const auto* table = window.findChild<QTableWidget*>("file_table");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_TRUE(table->item(0, 1)->icon().isNull());
    EXPECT_FALSE(table->item(1, 1)->icon().isNull());
    EXPECT_TRUE(table->item(1, 1)->toolTip().contains(QStringLiteral("간판은 그대로 두세요.")))
        << table->item(1, 1)->toolTip().toStdString();
    // An unusable prompt file still gets the mark, and the tooltip tells the problem, so it does
    // not look like a photograph without a prompt.
    EXPECT_FALSE(table->item(2, 1)->icon().isNull());
    EXPECT_TRUE(table->item(2, 1)->toolTip().contains(QStringLiteral("명령문 파일을 사용할 수 없습니다")))
        << table->item(2, 1)->toolTip().toStdString();
}

}  // namespace
}  // namespace morvane::ui
