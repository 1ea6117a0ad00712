/*
 * Flattens a message to one trimmed, length-limited line and appends it to a read-only view,
 * dropping messages that come out blank.
 */
#include "ui/detail_log.h"

namespace morvane::ui {

std::optional<QString> detail_log_entry(const QString& text) {
    QString entry = text;
    // The pair goes first, so a Windows line end gives one blank and not two.
    entry.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar line_break :
         {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
        entry.replace(line_break, u' ');
    }
    entry = entry.trimmed();
    if (entry.isEmpty()) return std::nullopt;
    // Cut by characters, never inside a surrogate pair.
    int units = 0;
    // `units` counts UTF-16 code units, so 500 emoji outside the basic plane keep 1000 units.
    for (int characters = 0; units < entry.size() && characters < DETAIL_LOG_MAX_CHARACTERS; ++characters) {
        units += entry.at(units).isHighSurrogate() && units + 1 < entry.size() ? 2 : 1;
    }
    return entry.left(units);
}

DetailLog::DetailLog(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("detail_log");
    setReadOnly(true);
    // Entries hold no line breaks, so one block is one entry.
    setMaximumBlockCount(DETAIL_LOG_MAX_LINES);
    setPlaceholderText(QStringLiteral(
        "최근 상태와 오류 요약이 최대 500줄까지 표시됩니다. 전체 예외는 logs 폴더의 app 로그를 확인하세요."));
}

void DetailLog::append_entry(const QString& text) {
    if (const auto entry = detail_log_entry(text)) appendPlainText(*entry);
}

}  // namespace morvane::ui
