#pragma once
// The "상세 로그" view: recent status lines and error summaries, one line per
// entry, the oldest dropped beyond 500.

#include <QPlainTextEdit>
#include <optional>

namespace morvane::ui {

/// Lines the view keeps, and characters an entry keeps.
inline constexpr int DETAIL_LOG_MAX_LINES = 500;
inline constexpr int DETAIL_LOG_MAX_CHARACTERS = 500;

/// An entry as one line: line breaks become blanks, trimmed, cut to 500
/// characters; nothing for an entry that is empty then.
std::optional<QString> detail_log_entry(const QString& text);

class DetailLog : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit DetailLog(QWidget* parent = nullptr);

    void append_entry(const QString& text);
};

}  // namespace morvane::ui
