/*
 * Turns a failed start into the Korean title and text of a message box. The problem kind of a
 * StartupError selects a pair of sentences, what went wrong and what to do, and
 * start_up_failure_notice sets them around the facts the error carries, such as the file, the
 * place in it and what(). The functions here only build strings and keep no state, so showing the
 * notice is left to the caller.
 */
#include "app-support/startup_notice.h"

#include "config/runtime_paths.h"

namespace morvane::startup {
namespace {

constexpr const char* FAILURE_TITLE = "Morvane 시작 오류";

struct Explanation {
    std::string problem;
    std::string remedy;
};

// An error can carry both the backslash flag and a place, so the flag is tested first. The other
// way round, the general JSON advice would hide the more exact one.
Explanation configuration_explanation(const StartupError& failure) {
    if (failure.single_backslash()) {
        // Each backslash is escaped once more for C++: four in the source reach the reader as two,
        // which is what JSON needs for one.
        return {"설정 파일의 경로에 역슬래시(\\)가 하나만 쓰여 있습니다.",
                "설정 파일에서는 경로의 역슬래시를 두 번(\\\\) 쓰거나 /로 바꿔 써야 합니다. 예: "
                "\"C:\\\\Program Files\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\" 또는 "
                "\"C:/Program Files/Google/Chrome/Application/chrome.exe\""};
    }
    if (failure.place()) {
        return {
            "설정 파일이 올바른 JSON 형식이 아닙니다.",
            "메모장 등으로 파일을 열어 표시된 위치 근처의 따옴표, 쉼표, 괄호를 고치세요. 파일을 지우면 기본 "
            "설정으로 시작합니다."};
    }
    return {"설정 파일을 사용할 수 없습니다.",
            "아래 자세한 내용에 적힌 설정 이름이나 값을 고치세요. 파일을 지우면 기본 설정으로 시작합니다."};
}

Explanation explanation(const StartupError& failure) {
    switch (failure.problem()) {
        case StartupProblem::Configuration:
            return configuration_explanation(failure);
        case StartupProblem::Folders:
            return {
                "설정에 적힌 폴더를 만들 수 없습니다.",
                "폴더 경로가 맞는지, 그 자리에 같은 이름의 파일이 없는지, 쓰기 권한이 있는지 확인하세요."};
        case StartupProblem::LogFile:
            return {"로그 폴더나 로그 파일을 열 수 없습니다.",
                    "폴더의 쓰기 권한과 디스크의 빈 공간을 확인하세요."};
        case StartupProblem::Database:
            return {"작업 데이터베이스를 열 수 없습니다.",
                    "다른 프로그램이 이 파일을 쓰고 있지 않은지, 디스크에 빈 공간과 쓰기 권한이 있는지 "
                    "확인하세요."};
        case StartupProblem::InstanceLock:
            return {"실행 잠금 파일을 열 수 없습니다.", "데이터 폴더의 쓰기 권한을 확인하세요."};
        case StartupProblem::AlreadyRunning:
            return {"Morvane가 이 폴더로 이미 실행 중입니다.",
                    "실행 중인 Morvane를 쓰거나, 그것을 끝낸 뒤 다시 실행하세요."};
        // Leaves the switch for the general words below, which also serve a value outside the
        // enumeration, so the function returns on every path.
        case StartupProblem::Unexpected:
            break;
    }
    return {"예상하지 못한 오류로 시작하지 못했습니다.", "로그 파일을 확인하고 다시 실행하세요."};
}

}  // namespace

Notice start_up_failure_notice(const StartupError& failure,
                               const std::optional<std::filesystem::path>& log_file) {
    const Explanation words = explanation(failure);
    std::string text = "Morvane를 시작하지 못했습니다.\n\n" + words.problem + "\n";
    if (!failure.file().empty()) text += "파일: " + paths::utf8_string(failure.file()) + "\n";
    if (const auto& place = failure.place()) {
        text += "위치: " + std::to_string(place->line) + "번째 줄, " + std::to_string(place->column) +
                "번째 칸\n";
    }
    // what() is appended as it stands, untranslated; the configuration remedy sends the reader to
    // this part for the name of the setting.
    text += "\n해결 방법: " + words.remedy + "\n\n자세한 내용: " + failure.what() + "\n";
    if (log_file) text += "로그: " + paths::utf8_string(*log_file) + "\n";
    return {FAILURE_TITLE, text};
}

Notice bad_options_notice(const std::string& problem) {
    return {FAILURE_TITLE, "Morvane를 시작하지 못했습니다.\n\n명령줄 옵션이 올바르지 않습니다: " + problem +
                               "\n\n해결 방법: 바로 가기나 명령에 적힌 옵션을 고치세요. 옵션 목록은 "
                               "morvane.exe --help 로 볼 수 있습니다.\n"};
}

// Has no line end, unlike the texts of the failure notices above.
std::string window_in_front_line(const std::filesystem::path& runtime_root) {
    return "Morvane is already running with " + paths::utf8_string(runtime_root) +
           "; its window is in front now";
}

Notice window_in_front_notice(const std::filesystem::path& runtime_root) {
    return {"Morvane", "Morvane가 이 폴더로 이미 실행 중이어서 그 창을 앞으로 가져왔습니다: " +
                           paths::utf8_string(runtime_root)};
}

}  // namespace morvane::startup
