/*
 * Builds the Korean texts around a redo: the question beforehand, then a line per refused
 * photograph and a summary of the outcomes. The functions hold no state and change nothing; the
 * caller shows what they return.
 */
#include "ui/redo_request.h"

#include <algorithm>

namespace morvane::ui {

QString redo_question(int count) {
    return QStringLiteral(
               "사진 %1장을 다시 생성합니다.\n"
               "지금의 결과는 지우지 않고 결과 폴더의 previous 폴더에 보관하며, 원본 사진은 입력 폴더로 "
               "돌아가 다음 전체 시작에서 새로 생성됩니다.\n계속할까요?")
        .arg(count);
}

// Lines keep the order of the outcomes, and a list in which all were requested gives an empty
// result. An unknown job is named by its id, the other refusals by their source name.
QStringList redo_problems(const std::vector<RedoOutcome>& outcomes) {
    QStringList lines;
    for (const RedoOutcome& outcome : outcomes) {
        const QString name = QString::fromStdString(outcome.source_name);
        switch (outcome.result) {
            case RedoResult::REQUESTED:
                break;
            case RedoResult::SOURCE_GONE:
                lines
                    << QStringLiteral(
                           "다시 생성할 수 없습니다: %1 — 원본 사진을 찾을 수 없습니다 (바뀐 것은 없습니다)")
                           .arg(name);
                break;
            case RedoResult::UNKNOWN_JOB:
                lines << QStringLiteral("다시 생성할 수 없습니다: 작업 %1이(가) 작업 기록에 없습니다")
                             .arg(outcome.job_id);
                break;
            case RedoResult::FAILED:
                lines
                    << QStringLiteral(
                           "다시 생성할 수 없습니다: %1 — 파일을 옮기지 못했습니다 (바뀐 것은 없습니다): %2")
                           .arg(name, QString::fromStdString(outcome.detail));
                break;
        }
    }
    return lines;
}

QString redo_summary(const std::vector<RedoOutcome>& outcomes) {
    const auto requested = std::count_if(outcomes.begin(), outcomes.end(), [](const RedoOutcome& outcome) {
        return outcome.result == RedoResult::REQUESTED;
    });
    // The size is unsigned, so it is cast before subtracting the signed count. Five outcomes with
    // three requested give two refused, and the part in brackets appears; with none refused it is
    // left out.
    const auto refused = static_cast<qsizetype>(outcomes.size()) - requested;
    QString text = QStringLiteral("사진 %1장을 다음 전체 시작에서 다시 생성합니다").arg(requested);
    if (refused > 0) text += QStringLiteral(" (%1장은 다시 생성할 수 없습니다)").arg(refused);
    return text;
}

}  // namespace morvane::ui
