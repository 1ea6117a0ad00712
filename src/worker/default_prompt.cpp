#include "worker/default_prompt.h"

#include <QStringList>

namespace morvane {

QString default_prompt() {
    static const QStringList paragraphs = {
        QStringLiteral("사진 속 모든 인물의 얼굴을 원본과 다른 사람 얼굴로 자연스럽게 변경해 주세요."),
        QStringLiteral("모든 인물은 서양인이나 다른 인종의 외모로 변경하지 말아 주세요."),
        QStringLiteral("원본 인물 각각의 성별 표현, 연령대, 얼굴 방향, 머리 모양, 피부색과 전체적인 분위기는 "
                       "최대한 유지하되, 얼굴 생김새는 원본과 확실히 다른 가상의 인물로 만들어 주세요."),
        QStringLiteral("모든 인물은 밝고 행복하게 웃는 모습이어야 합니다."),
        QStringLiteral("몸 자세, 손동작, 의상, 인원수, 인물 위치, 배경, 조명, 구도와 사진 비율은 최대한 원본 "
                       "그대로 유지해 주세요."),
        QStringLiteral(
            "인물을 추가하거나 삭제하지 말고, 얼굴 이외의 부분은 불필요하게 변경하지 말아 주세요."),
        QStringLiteral("실존 인물, 연예인, 유명인 또는 특정인을 닮은 얼굴은 사용하지 말아 주세요."),
    };
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString bounded_prompt(const QString& prompt) {
    // A UTF-8 character takes at most 4 bytes for the 2 UTF-16 units of a pair: a cheap
    // test first, the exact cut only for a text that may be too long.
    if (static_cast<std::size_t>(prompt.size()) * 2 <= MAX_PROMPT_BYTES) return prompt;
    std::size_t bytes = 0;
    qsizetype kept = 0;
    while (kept < prompt.size()) {
        const bool pair = prompt[kept].isHighSurrogate() && kept + 1 < prompt.size() &&
                          prompt[kept + 1].isLowSurrogate();
        const char16_t unit = prompt[kept].unicode();
        const std::size_t size = pair ? 4 : (unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3));
        if (bytes + size > MAX_PROMPT_BYTES) break;
        bytes += size;
        kept += pair ? 2 : 1;
    }
    return prompt.left(kept);
}

}  // namespace morvane
