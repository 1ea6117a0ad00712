#include "error_detector/error_codes.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "path_text/path_text.h"

namespace morvane {
namespace {

using Category = ErrorCategory;

// Every known code with its category, written down independently of the tables
// under test so that a typo in either shows up here.
const std::vector<std::pair<std::string, Category>> KNOWN_CODES = {
    {"BROWSER_LAUNCH_FAILED", Category::STOP_REQUIRED},
    {"CDP_PORT_ALLOCATION_FAILED", Category::STOP_REQUIRED},
    {"CDP_ENDPOINT_TIMEOUT", Category::STOP_REQUIRED},
    {"BROWSER_PROCESS_EXITED", Category::STOP_REQUIRED},
    {"BROWSER_NOT_FOUND", Category::STOP_REQUIRED},
    {"BROWSER_EXECUTABLE_INVALID", Category::STOP_REQUIRED},
    {"BROWSER_PROCESS_START_FAILED", Category::STOP_REQUIRED},
    {"CDP_CONNECTION_FAILED", Category::STOP_REQUIRED},
    {"CDP_CONTEXT_NOT_FOUND", Category::STOP_REQUIRED},
    {"BROWSER_PROFILE_CONFLICT", Category::STOP_REQUIRED},
    {"BROWSER_PROFILE_PERMISSION_DENIED", Category::STOP_REQUIRED},
    {"BROWSER_SHUTDOWN_TIMEOUT", Category::STOP_REQUIRED},
    {"BROWSER_CLOSED", Category::STOP_REQUIRED},
    {"BROWSER_CRASH", Category::STOP_REQUIRED},
    {"THREAD_ERROR", Category::RECOVERABLE},
    {"SELECTORS_FAILED", Category::STOP_REQUIRED},
    {"TIMEOUT", Category::RECOVERABLE},
    {"NEW_CHAT_START_FAILED", Category::STOP_REQUIRED},
    {"NEW_CHAT_STATE_NOT_CONFIRMED", Category::STOP_REQUIRED},
    {"NEW_CHAT_BUTTON_NOT_FOUND", Category::STOP_REQUIRED},
    {"NEW_CHAT_BUTTON_CLICK_TIMEOUT", Category::STOP_REQUIRED},
    {"NEW_CHAT_NAVIGATION_FAILED", Category::STOP_REQUIRED},
    {"EMPTY_PROMPT", Category::RECOVERABLE},
    {"PROMPT_NOT_CONFIRMED", Category::STOP_REQUIRED},
    {"ATTACHMENT_LOST_BEFORE_SEND", Category::STOP_REQUIRED},
    {"SEND_BUTTON_NOT_ENABLED", Category::STOP_REQUIRED},
    {"IMAGE_DETECTION_TIMEOUT", Category::RECOVERABLE},
    {"GENERATED_IMAGE_ACTION_NOT_FOUND", Category::RECOVERABLE},
    {"TEXT_REPLY_WITHOUT_IMAGE", Category::RECOVERABLE},
    {"CHAT_PAGE_LEFT", Category::RECOVERABLE},
    {"IMAGE_ACTION_NOT_STABLE", Category::RECOVERABLE},
    {"IMAGE_ANCHOR_LOST", Category::RECOVERABLE},
    {"INVALID_GENERATED_IMAGE_ACTION", Category::RECOVERABLE},
    {"IMAGE_ACTION_TRIGGER_NOT_FOUND", Category::RECOVERABLE},
    {"IMAGE_ACTION_TRIGGER_NOT_VISIBLE", Category::RECOVERABLE},
    {"IMAGE_ACTION_TRIGGER_DISABLED", Category::RECOVERABLE},
    {"IMAGE_ACTION_TRIGGER_STALE", Category::RECOVERABLE},
    {"IMAGE_ACTION_TRIGGER_CLICK_FAILED", Category::RECOVERABLE},
    {"SHARE_MODAL_NOT_FOUND", Category::RECOVERABLE},
    {"SHARE_MODAL_INVALID", Category::RECOVERABLE},
    {"FINAL_DOWNLOAD_BUTTON_NOT_FOUND", Category::RECOVERABLE},
    {"FINAL_DOWNLOAD_BUTTON_NOT_VISIBLE", Category::RECOVERABLE},
    {"FINAL_DOWNLOAD_BUTTON_DISABLED", Category::RECOVERABLE},
    {"SHARE_MODAL_CLOSE_FAILED", Category::RECOVERABLE},
    {"FINAL_DOWNLOAD_CLICK_FAILED", Category::RECOVERABLE},
    {"FINAL_DOWNLOAD_EVENT_TIMEOUT", Category::RECOVERABLE},
    {"OUTPUT_PERMISSION", Category::STOP_REQUIRED},
    {"ALL_DOWNLOAD_STRATEGIES_FAILED", Category::RECOVERABLE},
    {"OUTPUT_COPY_FAILED", Category::RECOVERABLE},
    {"OUTPUT_SIZE_MISMATCH", Category::RECOVERABLE},
    {"DOWNLOADED_FILE_INVALID", Category::RECOVERABLE},
    {"OUTPUT_FINALIZE_FAILED", Category::RECOVERABLE},
    {"DOWNLOAD_CANCELLED", Category::RECOVERABLE},
    {"CAPTCHA_REQUIRED", Category::STOP_REQUIRED},
    {"SECURITY_REQUIRED", Category::STOP_REQUIRED},
    {"USAGE_LIMIT_REACHED", Category::STOP_REQUIRED},
    {"POLICY_REFUSAL", Category::STOP_REQUIRED},
    {"IMAGE_GENERATION_FAILED", Category::STOP_REQUIRED},
    {"CHATGPT_ERROR", Category::STOP_REQUIRED},
    {"CHATGPT_ACTIVE_ERROR_ALERT", Category::STOP_REQUIRED},
    {"LOGIN_REQUIRED", Category::STOP_REQUIRED},
    {"SOURCE_MOVE_FAILED", Category::RECOVERABLE},
    {"SOURCE_CHANGED", Category::RECOVERABLE},
    {"DATABASE_LOCKED", Category::RECOVERABLE},
    {"PROMPT_FILE_INVALID", Category::RECOVERABLE},
    {"TEST_ERROR", Category::RECOVERABLE},
    {"USER_CANCELLED", Category::RECOVERABLE},
    {"BROWSER_ERROR", Category::RECOVERABLE},
    {"LOGIN_CHECK_ERROR", Category::RECOVERABLE},
    {"GUI_ERROR", Category::RECOVERABLE},
    // Kept in the tables although nothing raises them.
    {"DISK_FULL", Category::STOP_REQUIRED},
    {"USAGE_LIMIT", Category::STOP_REQUIRED},
    {"PROFILE_ERROR", Category::STOP_REQUIRED},
    {"SEND_DISABLED", Category::STOP_REQUIRED},
    {"LEGACY_PROFILE_DETECTED", Category::STOP_REQUIRED},
    {"BROWSER_CHANNEL_LAUNCH_FAILED", Category::STOP_REQUIRED},
    {"IMAGE_ACTION_BUTTON_NOT_FOUND", Category::RECOVERABLE},
    {"IMAGE_ACTION_CLICK_FAILED", Category::RECOVERABLE},
    {"DOWNLOAD_FILE_NOT_FOUND", Category::RECOVERABLE},
    {"DOWNLOAD_FILE_INVALID", Category::RECOVERABLE},
    {"DOWNLOAD_ALL_STRATEGIES_FAILED", Category::RECOVERABLE},
    {"PLAYWRIGHT_SAVE_AS_EMPTY", Category::RECOVERABLE},
    {"PLAYWRIGHT_SAVE_AS_FAILED", Category::RECOVERABLE},
    {"NATIVE_DOWNLOAD_FILE_NOT_FOUND", Category::RECOVERABLE},
    {"NATIVE_DOWNLOAD_FILE_UNSTABLE", Category::RECOVERABLE},
    {"DOWNLOADED_FILE_NOT_IMAGE", Category::RECOVERABLE},
};

TEST(ClassifyError, EveryKnownCodeGetsItsCategoryAndKeepsItsMessage) {
    std::set<std::string> stop_required;
    for (const auto& [code, category] : KNOWN_CODES) {
        const AutomationError error = classify_error(code, "detail of " + code);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, "detail of " + code);
        EXPECT_EQ(error.category, category) << code;
        if (category == Category::STOP_REQUIRED) stop_required.insert(code);
    }
    EXPECT_EQ(stop_required, std::set<std::string>(STOP_REQUIRED_CODES.begin(), STOP_REQUIRED_CODES.end()));
}

TEST(ClassifyError, OnlyExactCodesAreStopRequired) {
    for (const char* code :
         {"login_required", "Login_Required", " LOGIN_REQUIRED", "LOGIN_REQUIRED ", "", "UNHEARD_OF"})
        EXPECT_EQ(classify_error(code, "LOGIN_REQUIRED").category, Category::RECOVERABLE)
            << '"' << code << '"';
}

TEST(GuiErrorSummaries, EveryCodeIsAKnownCode) {
    std::set<std::string> known;
    for (const auto& entry : KNOWN_CODES) known.insert(entry.first);
    for (const auto& [code, summary] : GUI_ERROR_SUMMARIES)
        EXPECT_TRUE(known.count(std::string(code))) << code;
}

TEST(KoreanCodeSummary, EveryKnownCodeHasOneAndEveryDescribedCodeIsKnown) {
    std::set<std::string> known;
    for (const auto& [code, category] : KNOWN_CODES) {
        known.insert(code);
        const std::optional<std::string_view> summary = korean_code_summary(code);
        ASSERT_TRUE(summary.has_value()) << code;
        const QString text = QString::fromUtf8(summary->data(), static_cast<qsizetype>(summary->size()));
        EXPECT_TRUE(
            std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'\uAC00' && c <= u'\uD7A3'; }))
            << code << ": " << *summary;
        // The window's own line wins where there is one.
        if (const auto fixed = gui_error_summary(code)) {
            EXPECT_EQ(*summary, *fixed) << code;
        }
    }
    for (const auto& [code, description] : CODE_DESCRIPTIONS)
        EXPECT_TRUE(known.count(std::string(code))) << code;
    EXPECT_FALSE(korean_code_summary("UNHEARD_OF"));
    EXPECT_FALSE(korean_code_summary("usage_limit_reached"));
}

struct SummaryCase {
    std::string code;
    std::string message;
    std::optional<std::filesystem::path> artifact_dir;
    std::string expected;
};

// An absolute folder on this system: "/data" on POSIX, the current drive's on Windows.
const std::filesystem::path DATA = std::filesystem::current_path().root_path() / "data";

TEST(SummarizeGuiError, BuildsOneLineFromTableOrMessage) {
    const std::filesystem::path job_folder = DATA / "logs" / "errors" / "20260101_job7";
    const std::filesystem::path korean_folder = DATA / u8"오류";
    const std::vector<SummaryCase> cases = {
        {"LOGIN_REQUIRED", "anything at all\nsecond line", std::nullopt,
         "LOGIN_REQUIRED: 사용자 로그인이 필요합니다."},
        {"SOURCE_MOVE_FAILED", "", std::nullopt,
         "SOURCE_MOVE_FAILED: 결과는 저장했지만 원본을 완료 폴더로 이동하지 못했습니다."},
        {"TIMEOUT", "", std::nullopt, "TIMEOUT: 오류가 발생했습니다."},
        {"TIMEOUT", "  first line  \nsecond line", std::nullopt, "TIMEOUT: first line"},
        {"TIMEOUT", "first\r\nsecond", std::nullopt, "TIMEOUT: first"},
        {"TIMEOUT", "Timeout 30000ms exceeded. Call log: waiting for locator", std::nullopt,
         "TIMEOUT: Timeout 30000ms exceeded."},
        {"TIMEOUT", "boom\tTraceback (most recent call last): File x", std::nullopt, "TIMEOUT: boom"},
        {"TIMEOUT", "Call log: waiting for locator", std::nullopt, "TIMEOUT: 오류가 발생했습니다."},
        {"TIMEOUT", "   Call log:\n  - waiting", std::nullopt, "TIMEOUT: 오류가 발생했습니다."},
        {"TIMEOUT", " \n real text on line two", std::nullopt, "TIMEOUT: 오류가 발생했습니다."},
        {"THREAD_ERROR", "작업 스레드 오류", std::nullopt, "THREAD_ERROR: 작업 스레드 오류"},
        {"NEW_CHAT_START_FAILED", "ignored", job_folder,
         "NEW_CHAT_START_FAILED: 새 대화 시작 실패 | 오류 자료: " + path_text::to_utf8(job_folder)},
        {"TIMEOUT", "late", korean_folder, "TIMEOUT: late | 오류 자료: " + path_text::to_utf8(korean_folder)},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(summarize_gui_error(c.code, c.message, c.artifact_dir), c.expected)
            << c.code << " / " << c.message;
}

TEST(SummarizeGuiError, RelativeFolderIsShownAsFullPath) {
    const std::string line = summarize_gui_error("TIMEOUT", "x", std::filesystem::path("errors/one"));
    const std::string expected_path = path_text::to_utf8(std::filesystem::current_path() / "errors" / "one");
    EXPECT_EQ(line, "TIMEOUT: x | 오류 자료: " + expected_path);
}

// Counts code points of valid UTF-8 (every byte that does not continue a sequence).
std::size_t code_points(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
}

TEST(SummarizeGuiError, CutsAtFiveHundredCharactersWithoutSplittingOne) {
    // "TIMEOUT: " is 9 characters; then 3-byte Hangul and 4-byte emoji alternate.
    std::string message;
    for (int i = 0; i < 400; ++i) message += "가😀";
    const std::string line = summarize_gui_error("TIMEOUT", message);
    EXPECT_EQ(code_points(line), 500u);
    EXPECT_TRUE(line.starts_with("TIMEOUT: 가😀"));
    // 491 characters of message: 246 Hangul and 245 emoji, ending on a whole Hangul.
    EXPECT_EQ(line.size(), 9u + 246u * 3u + 245u * 4u);
    EXPECT_TRUE(line.ends_with("😀가"));

    const std::filesystem::path long_path = DATA.root_path() / "f" / std::string(600, 'd');
    const std::string long_folder = path_text::to_utf8(long_path);
    const std::string cut = summarize_gui_error("LOGIN_REQUIRED", "", long_path);
    const std::string head = "LOGIN_REQUIRED: 사용자 로그인이 필요합니다. | 오류 자료: ";
    EXPECT_EQ(code_points(cut), 500u);
    EXPECT_EQ(cut, head + long_folder.substr(0, 500 - code_points(head)));

    const std::string exact(491, 'x');
    EXPECT_EQ(summarize_gui_error("TIMEOUT", exact), "TIMEOUT: " + exact);
}

TEST(SanitizeUrl, KeepsSchemeHostPortAndPathOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"https://chatgpt.com/c/abc-123", "https://chatgpt.com/c/abc-123"},
        {"https://chatgpt.com/c/abc?model=x&token=secret", "https://chatgpt.com/c/abc"},
        {"https://chatgpt.com/#settings", "https://chatgpt.com/"},
        {"https://chatgpt.com/?q=1#frag", "https://chatgpt.com/"},
        {"https://chatgpt.com?q=1", "https://chatgpt.com"},
        {"http://127.0.0.1:9222/json/version?x", "http://127.0.0.1:9222/json/version"},
        {"http://[::1]:8080/a?b", "http://[::1]:8080/a"},
        {"https://user:pass@example.com:8443/p?q", "https://example.com:8443/p"},
        {"about:blank", "about:blank"},
        {"about:blank#x", "about:blank"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"file:///C:/photos/a.jpg?x", "file:///C:/photos/a.jpg"},
        {"/relative/path?x", "/relative/path"},
        {"HTTPS://ChatGPT.com/Path", "HTTPS://ChatGPT.com/Path"},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(sanitize_url(address), expected) << address;
}

TEST(SanitizeUrl, RejectsUnclosedBracketAroundHost) {
    for (const char* address : {"http://[::1/path", "http://::1]/path?x"})
        EXPECT_THROW(sanitize_url(address), InvalidUrlError) << address;
}

TEST(SanitizeUrlsInText, EveryAddressInATextLosesQueryFragmentAndCredentials) {
    const std::pair<std::string, std::string> cases[] = {
        {"page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:1/chat?access_token=abc#frag",
         "page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:1/chat"},
        {"from 'https://a.example/x?y=1' to <wss://u:p@b:9/p#f>, done",
         "from 'https://a.example/x' to <wss://b:9/p>, done"},
        {"first https://a/?q\nsecond http://b/c#d", "first https://a/\nsecond http://b/c"},
        {"unclosed http://[::1/p?token=1 end", "unclosed http://[::1 end"},
        {"no address: C:\\Users\\me, about:blank?x, ://nothing?x",
         "no address: C:\\Users\\me, about:blank?x, ://nothing?x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sanitize_urls_in_text(text), expected) << text;
}

TEST(SanitizeUrlsInText, FailureMessagesAndWindowLinesCarryNoQuery) {
    const std::string message = "Navigation failed at https://chat.example/c/1?access_token=secret";
    EXPECT_EQ(classify_error("CHAT_PAGE_NOT_READY", message).message,
              "Navigation failed at https://chat.example/c/1");
    EXPECT_EQ(summarize_gui_error("SOME_UNLISTED_CODE", message),
              "SOME_UNLISTED_CODE: Navigation failed at https://chat.example/c/1");
}

}  // namespace
}  // namespace morvane
