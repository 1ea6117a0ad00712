#pragma once
// The vocabulary of error codes: which codes need the user, the one-line text the
// window shows for a failure, and the cleaning of page addresses before they are
// logged or reported. Pure functions over fixed tables, safe from any thread.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "models/models.h"

namespace morvane {

/// A failure named by an upper-case code, with the raiser's detail sentence and
/// the category the code decides. Build it through classify_error.
struct AutomationError {
    std::string code;
    std::string message;
    ErrorCategory category = ErrorCategory::RECOVERABLE;

    bool operator==(const AutomationError&) const = default;
};

/// The only codes whose category is STOP_REQUIRED; every other code is RECOVERABLE.
inline constexpr std::array<std::string_view, 38> STOP_REQUIRED_CODES = {
    "DISK_FULL",
    "USAGE_LIMIT",
    "BROWSER_CRASH",
    "CHATGPT_ERROR",
    "PROFILE_ERROR",
    "SEND_DISABLED",
    "BROWSER_CLOSED",
    "LOGIN_REQUIRED",
    "POLICY_REFUSAL",
    "CAPTCHA_REQUIRED",
    "SELECTORS_FAILED",
    "BROWSER_NOT_FOUND",
    "OUTPUT_PERMISSION",
    "SECURITY_REQUIRED",
    "USAGE_LIMIT_REACHED",
    "CDP_ENDPOINT_TIMEOUT",
    "PROMPT_NOT_CONFIRMED",
    "BROWSER_LAUNCH_FAILED",
    "CDP_CONNECTION_FAILED",
    "CDP_CONTEXT_NOT_FOUND",
    "NEW_CHAT_START_FAILED",
    "BROWSER_PROCESS_EXITED",
    "IMAGE_GENERATION_FAILED",
    "LEGACY_PROFILE_DETECTED",
    "SEND_BUTTON_NOT_ENABLED",
    "BROWSER_PROFILE_CONFLICT",
    "BROWSER_SHUTDOWN_TIMEOUT",
    "NEW_CHAT_BUTTON_NOT_FOUND",
    "BROWSER_EXECUTABLE_INVALID",
    "CDP_PORT_ALLOCATION_FAILED",
    "CHATGPT_ACTIVE_ERROR_ALERT",
    "NEW_CHAT_NAVIGATION_FAILED",
    "ATTACHMENT_LOST_BEFORE_SEND",
    "BROWSER_PROCESS_START_FAILED",
    "NEW_CHAT_STATE_NOT_CONFIRMED",
    "BROWSER_CHANNEL_LAUNCH_FAILED",
    "NEW_CHAT_BUTTON_CLICK_TIMEOUT",
    "BROWSER_PROFILE_PERMISSION_DENIED",
};

/// Code and the Korean one-line summary the window shows for it.
using GuiErrorSummary = std::pair<std::string_view, std::string_view>;

/// Codes with a fixed summary line; any other code is summarised from its message.
inline constexpr std::array<GuiErrorSummary, 49> GUI_ERROR_SUMMARIES = {{
    {"LOGIN_REQUIRED", "사용자 로그인이 필요합니다."},
    {"CAPTCHA_REQUIRED", "사용자 CAPTCHA 확인이 필요합니다."},
    {"SECURITY_REQUIRED", "사용자 보안 인증이 필요합니다."},
    {"NEW_CHAT_START_FAILED", "새 대화 시작 실패"},
    {"NEW_CHAT_NAVIGATION_FAILED", "새 대화 페이지로 이동할 수 없습니다."},
    {"NEW_CHAT_BUTTON_NOT_FOUND", "새 대화 버튼을 찾을 수 없습니다."},
    {"NEW_CHAT_BUTTON_CLICK_TIMEOUT", "새 대화 버튼을 클릭할 수 없습니다."},
    {"NEW_CHAT_STATE_NOT_CONFIRMED", "새 대화 준비 상태를 확인할 수 없습니다."},
    {"TEST_ERROR", "사진 한 장 테스트 중 오류가 발생했습니다."},
    {"PROMPT_NOT_CONFIRMED", "명령문 입력 확인 실패"},
    {"ATTACHMENT_LOST_BEFORE_SEND", "전송 전에 첨부 사진이 사라졌습니다."},
    {"SEND_BUTTON_NOT_ENABLED", "전송 버튼이 활성화되지 않았습니다."},
    {"SELECTORS_FAILED", "사용 가능한 입력 요소를 찾을 수 없습니다."},
    {"IMAGE_ACTION_BUTTON_NOT_FOUND", "이미지 작업 버튼을 찾을 수 없습니다."},
    {"IMAGE_ACTION_TRIGGER_NOT_FOUND", "이미지 우측 하단 작업 버튼을 찾을 수 없습니다."},
    {"INVALID_GENERATED_IMAGE_ACTION", "생성 이미지와 연결되지 않은 작업 버튼을 제외했습니다."},
    {"GENERATED_IMAGE_ACTION_NOT_FOUND", "완성된 생성 이미지의 작업 버튼을 찾을 수 없습니다."},
    {"IMAGE_ACTION_CLICK_FAILED", "이미지 작업 버튼을 클릭할 수 없습니다."},
    {"IMAGE_ACTION_TRIGGER_STALE", "이미지 작업 버튼이 더 이상 유효하지 않습니다."},
    {"IMAGE_ACTION_TRIGGER_NOT_VISIBLE", "이미지 작업 버튼이 화면에 보이지 않습니다."},
    {"IMAGE_ACTION_TRIGGER_DISABLED", "이미지 작업 버튼이 비활성 상태입니다."},
    {"IMAGE_ACTION_TRIGGER_CLICK_FAILED", "이미지 작업 버튼을 클릭할 수 없습니다."},
    {"SHARE_MODAL_NOT_FOUND", "공유 팝업을 확인할 수 없습니다."},
    {"SHARE_MODAL_INVALID", "공유 팝업 구조를 확인할 수 없습니다."},
    {"SHARE_MODAL_CLOSE_FAILED", "다운로드 후 공유 팝업을 닫지 못했습니다."},
    {"FINAL_DOWNLOAD_BUTTON_NOT_FOUND", "팝업의 다운로드 버튼을 찾을 수 없습니다."},
    {"FINAL_DOWNLOAD_BUTTON_NOT_VISIBLE", "팝업의 다운로드 버튼이 보이지 않습니다."},
    {"FINAL_DOWNLOAD_BUTTON_DISABLED", "팝업의 다운로드 버튼이 비활성 상태입니다."},
    {"FINAL_DOWNLOAD_CLICK_FAILED", "팝업의 다운로드 버튼을 클릭할 수 없습니다."},
    {"FINAL_DOWNLOAD_EVENT_TIMEOUT", "최종 다운로드를 확인할 수 없습니다."},
    {"DOWNLOAD_FILE_NOT_FOUND", "다운로드 파일을 찾을 수 없습니다."},
    {"DOWNLOAD_FILE_INVALID", "다운로드 파일이 올바른 이미지가 아닙니다."},
    {"DOWNLOAD_ALL_STRATEGIES_FAILED", "모든 다운로드 방식이 실패했습니다."},
    {"ALL_DOWNLOAD_STRATEGIES_FAILED", "모든 다운로드 파일 확보 방식이 실패했습니다."},
    {"PLAYWRIGHT_SAVE_AS_EMPTY", "다운로드 이벤트 파일이 비어 있습니다."},
    {"PLAYWRIGHT_SAVE_AS_FAILED", "다운로드 이벤트 파일을 저장할 수 없습니다."},
    {"NATIVE_DOWNLOAD_FILE_NOT_FOUND", "브라우저 다운로드 폴더에서 새 파일을 찾지 못했습니다."},
    {"NATIVE_DOWNLOAD_FILE_UNSTABLE", "브라우저 다운로드 파일이 안정화되지 않았습니다."},
    {"DOWNLOADED_FILE_NOT_IMAGE", "다운로드 파일이 이미지가 아닙니다."},
    {"DOWNLOADED_FILE_INVALID", "다운로드 이미지 검증에 실패했습니다."},
    {"OUTPUT_COPY_FAILED", "다운로드 파일을 결과 폴더로 복사하지 못했습니다."},
    {"OUTPUT_SIZE_MISMATCH", "원본 다운로드와 결과 파일 크기가 일치하지 않습니다."},
    {"OUTPUT_FINALIZE_FAILED", "검증된 결과 파일 이름을 확정하지 못했습니다."},
    {"DOWNLOAD_CANCELLED", "다운로드 작업이 중지되었습니다."},
    {"SOURCE_MOVE_FAILED", "결과는 저장했지만 원본을 완료 폴더로 이동하지 못했습니다."},
    {"TEXT_REPLY_WITHOUT_IMAGE", "이미지 없이 글로만 답변이 끝났습니다."},
    {"CHAT_PAGE_LEFT", "채팅 탭이 대화 페이지를 벗어나 이 사진을 끝냈습니다."},
    {"DATABASE_LOCKED", "다른 프로그램이 작업 기록 데이터베이스를 잠그고 있어 기록하지 못했습니다."},
    {"PROMPT_FILE_INVALID", "사진 옆의 명령문 파일을 사용할 수 없습니다."},
}};

/// A Korean line for each code whose window line is its message (GUI_ERROR_SUMMARIES has
/// none for it), for the places that show a code without its message: the batch report.
inline constexpr std::array<GuiErrorSummary, 37> CODE_DESCRIPTIONS = {{
    {"DISK_FULL", "결과 폴더의 디스크 공간이 부족합니다."},
    {"USAGE_LIMIT", "서비스 사용 한도에 도달했습니다."},
    {"BROWSER_CRASH", "브라우저가 비정상 종료되었습니다."},
    {"CHATGPT_ERROR", "채팅 서비스가 오류를 알렸습니다."},
    {"PROFILE_ERROR", "브라우저 프로필을 사용할 수 없습니다."},
    {"SEND_DISABLED", "메시지를 보낼 수 없는 상태입니다."},
    {"BROWSER_CLOSED", "브라우저가 닫혔습니다."},
    {"POLICY_REFUSAL", "서비스가 정책을 이유로 이미지 생성을 거절했습니다."},
    {"BROWSER_NOT_FOUND", "브라우저 실행 파일을 찾을 수 없습니다."},
    {"OUTPUT_PERMISSION", "결과 폴더에 쓸 권한이 없습니다."},
    {"USAGE_LIMIT_REACHED", "이미지 생성 사용 한도에 도달했습니다."},
    {"CDP_ENDPOINT_TIMEOUT", "브라우저 원격 제어 연결이 제시간에 준비되지 않았습니다."},
    {"BROWSER_LAUNCH_FAILED", "브라우저를 시작하지 못했습니다."},
    {"CDP_CONNECTION_FAILED", "브라우저 원격 제어에 연결하지 못했습니다."},
    {"CDP_CONTEXT_NOT_FOUND", "브라우저에서 사용할 창을 찾지 못했습니다."},
    {"BROWSER_PROCESS_EXITED", "브라우저 프로세스가 종료되었습니다."},
    {"IMAGE_GENERATION_FAILED", "서비스가 이미지 생성 실패를 알렸습니다."},
    {"LEGACY_PROFILE_DETECTED", "이전 방식의 브라우저 프로필이 발견되었습니다."},
    {"BROWSER_PROFILE_CONFLICT", "다른 브라우저가 같은 프로필을 쓰고 있습니다."},
    {"BROWSER_SHUTDOWN_TIMEOUT", "브라우저가 제시간에 종료되지 않았습니다."},
    {"BROWSER_EXECUTABLE_INVALID", "브라우저 실행 파일이 올바르지 않습니다."},
    {"CDP_PORT_ALLOCATION_FAILED", "브라우저 원격 제어 포트를 정하지 못했습니다."},
    {"CHATGPT_ACTIVE_ERROR_ALERT", "채팅 화면에 오류 알림이 떠 있습니다."},
    {"BROWSER_PROCESS_START_FAILED", "브라우저 프로세스를 시작하지 못했습니다."},
    {"BROWSER_CHANNEL_LAUNCH_FAILED", "설치된 브라우저를 시작하지 못했습니다."},
    {"BROWSER_PROFILE_PERMISSION_DENIED", "브라우저 프로필 폴더에 접근할 권한이 없습니다."},
    {"THREAD_ERROR", "브라우저 작업 스레드에서 오류가 발생했습니다."},
    {"TIMEOUT", "제한 시간 안에 끝나지 않았습니다."},
    {"EMPTY_PROMPT", "명령문이 비어 있습니다."},
    {"IMAGE_DETECTION_TIMEOUT", "제한 시간 안에 생성 이미지를 찾지 못했습니다."},
    {"IMAGE_ACTION_NOT_STABLE", "이미지 작업 버튼이 안정되지 않았습니다."},
    {"IMAGE_ANCHOR_LOST", "생성 이미지를 다시 찾지 못했습니다."},
    {"USER_CANCELLED", "사용자가 작업을 중지했습니다."},
    {"BROWSER_ERROR", "브라우저 작업 중 오류가 발생했습니다."},
    {"LOGIN_CHECK_ERROR", "로그인 확인 중 오류가 발생했습니다."},
    {"GUI_ERROR", "작업 화면에서 오류가 발생했습니다."},
    {"SOURCE_CHANGED", "결과는 저장했지만 작업 중에 원본 사진이 바뀌어 원본을 옮기지 않았습니다."},
}};

/// Summary used when neither the table nor the message gives one.
inline constexpr std::string_view GENERIC_ERROR_SUMMARY = "오류가 발생했습니다.";
/// Separator between the code and the summary of a window line.
inline constexpr std::string_view GUI_ERROR_CODE_SEPARATOR = ": ";
/// Text between the summary and the diagnostic folder's path of a window line.
inline constexpr std::string_view GUI_ERROR_ARTIFACT_SUFFIX = " | 오류 자료: ";
/// Longest window line, in Unicode characters.
inline constexpr std::size_t GUI_ERROR_MAX_CHARACTERS = 500;

/// Whether `code` is one of STOP_REQUIRED_CODES (exact, case-sensitive).
bool is_stop_required(std::string_view code);

/// Whether `code` is the service refusing the photograph itself (POLICY_REFUSAL): its job
/// ends STOPPED, yet the photograph counts as failed and runs again only with the failed.
bool is_refusal(std::string_view code);

/// The fixed summary of `code`, or nothing when the table has none.
std::optional<std::string_view> gui_error_summary(std::string_view code);

/// The Korean summary of `code` without its message: the window's fixed summary, else its
/// description; nothing for a code neither table knows.
std::optional<std::string_view> korean_code_summary(std::string_view code);

/// The error for `code` and `message`, with the category `code` decides.
/// The one place where a category is decided; the message is not examined.
AutomationError classify_error(std::string_view code, std::string_view message);

/// One window line of at most GUI_ERROR_MAX_CHARACTERS Unicode characters:
/// code, ": ", the summary (the table's, else the message's first line without
/// any driver call log or traceback), and " | 오류 자료: " with the diagnostic
/// folder's full path when one is given. All texts are UTF-8. Never fails.
std::string summarize_gui_error(std::string_view code, std::string_view message = {},
                                const std::optional<std::filesystem::path>& artifact_dir = std::nullopt);

/// An address whose authority cannot be split (an unclosed bracket around the host).
class InvalidUrlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// `address` cut down to scheme, host, port and path: query, fragment and any
/// user name or password are dropped. An empty address gives an empty text.
/// Throws InvalidUrlError for an unclosed bracket around the host.
std::string sanitize_url(std::string_view address);

/// `text` with every address in it ("scheme://...", up to white space, a quote or an
/// angle bracket) cut down by sanitize_url, for any text that may quote a page
/// address: a failure message, a database column, a report field. Never fails: an
/// address sanitize_url refuses keeps only its scheme and host part.
std::string sanitize_urls_in_text(std::string_view text);

}  // namespace morvane
