/*
 * Checks how text becomes lines of the detail log: first the function that flattens, trims and
 * shortens one entry, then the widget that keeps a limited number of them.
 */
#include "ui/detail_log.h"

#include <gtest/gtest.h>

#include <QTextBlock>

namespace morvane::ui {
namespace {

TEST(DetailLogTest, EachEntryBecomesOneTrimmedLineOfAtMost500Characters) {
    // 100 characters over the limit. Each takes three bytes in UTF-8, so a limit counted in bytes
    // would cut too early.
    const QString long_korean = QString(600, QChar(u'가'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const struct {
        QString text;
        std::optional<QString> entry;
    } cases[] = {
        {"  line one\nline two\r\nthree\rfour  ", QString("line one line two three four")},
        {"\n \r\n ", std::nullopt},
        {"", std::nullopt},
        {long_korean, QString(500, QChar(u'가'))},
        {QString(499, QChar(u'a')) + emoji + "tail", QString(499, QChar(u'a')) + emoji},
        {QString("a") + QChar(QChar::ParagraphSeparator) + "b", QString("a b")},
    };
    for (const auto& c : cases) EXPECT_EQ(detail_log_entry(c.text), c.entry) << c.text.left(40).toStdString();
}

TEST(DetailLogTest, KeepsTheNewest500Lines) {
    DetailLog log;
    for (int index = 1; index <= 520; ++index) log.append_entry(QString("entry %1\nsecond half").arg(index));
    // Blank text makes no entry, so it must not push out entry 21.
    log.append_entry("   ");
    EXPECT_EQ(log.document()->blockCount(), 500);
    // 520 entries for 500 places: 1 to 20 are dropped.
    EXPECT_EQ(log.document()->firstBlock().text(), "entry 21 second half");
    EXPECT_EQ(log.document()->lastBlock().text(), "entry 520 second half");
    EXPECT_FALSE(log.placeholderText().isEmpty());
}

}  // namespace
}  // namespace morvane::ui
