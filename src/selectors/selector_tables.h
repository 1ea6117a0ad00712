#pragma once
// The selector catalogue: one ordered candidate list per role on the chat page,
// most specific candidate first. The table names double as diagnostic vocabulary.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::selectors {

/// An ordered list of candidate selectors; earlier candidates win.
using SelectorCandidates = std::span<const std::string_view>;

/// Host of the browser security-challenge provider whose frame marks a security check.
inline constexpr std::string_view DEFAULT_SECURITY_CHECK_HOST = "challenges.cloudflare.com";

/// The chat composer, the field into which the prompt is typed.
inline constexpr std::array<std::string_view, 7> MESSAGE_INPUT_SELECTORS = {
    "textarea[data-testid='prompt-textarea']",
    "div[data-testid='prompt-textarea'][contenteditable='true']",
    "div#prompt-textarea[contenteditable='true']",
    "div[contenteditable='true'][role='textbox']",
    "div[contenteditable='true'][aria-label*='Message']",
    "div[contenteditable='true'][aria-label*='메시지']",
    "#prompt-textarea",
};

/// The same sequence as `MESSAGE_INPUT_SELECTORS`; kept for callers that name the chat input.
inline constexpr auto CHAT_INPUT_SELECTORS = MESSAGE_INPUT_SELECTORS;

/// The file input through which the photograph is attached.
inline constexpr std::array<std::string_view, 2> FILE_INPUT_SELECTORS = {
    "input[type='file'][accept*='image']",
    "input[type='file']",
};

/// The composer's attach button.
inline constexpr std::array<std::string_view, 3> ATTACH_BUTTON_SELECTORS = {
    "button[aria-label*='Attach']",
    "button[aria-label*='첨부']",
    "button[data-testid*='attach']",
};

/// A preview of an attached file in the composer.
inline constexpr std::array<std::string_view, 3> ATTACHMENT_PREVIEW_SELECTORS = {
    "[data-testid*='attachment']",
    "[data-testid*='file-preview']",
    "[data-testid*='upload-preview']",
};

/// The chip (list item) that stands for an attached file.
inline constexpr std::array<std::string_view, 4> ATTACHMENT_CHIP_SELECTORS = {
    "[data-testid*='attachment-chip']",
    "[data-testid*='file-chip']",
    "[data-testid*='attachment'][role='listitem']",
    "[data-testid*='attachment'] [role='listitem']",
};

/// The thumbnail image of an attached file.
inline constexpr std::array<std::string_view, 4> ATTACHMENT_THUMBNAIL_SELECTORS = {
    "[data-testid*='attachment'] img",
    "[data-testid*='file-preview'] img",
    "[data-testid*='upload-preview'] img",
    "[data-testid*='attachment'] [role='img']",
};

/// The button that removes an attached file.
inline constexpr std::array<std::string_view, 3> ATTACHMENT_REMOVE_SELECTORS = {
    "button[aria-label*='Remove']",
    "button[aria-label*='제거']",
    "button[data-testid*='remove']",
};

/// An upload still in progress.
inline constexpr std::array<std::string_view, 3> UPLOAD_PROGRESS_SELECTORS = {
    "[data-testid*='upload-progress']",
    "[aria-label*='Uploading']",
    "text=Uploading",
};

/// The send button of the composer.
inline constexpr std::array<std::string_view, 3> SEND_BUTTON_SELECTORS = {
    "button[data-testid='send-button']",
    "button[aria-label='Send prompt']",
    "button[aria-label='메시지 보내기']",
};

/// The button that stops a running answer.
inline constexpr std::array<std::string_view, 2> STOP_BUTTON_SELECTORS = {
    "button[data-testid='stop-button']",
    "button[aria-label*='Stop']",
};

/// A message written by the user in the conversation.
inline constexpr std::array<std::string_view, 2> USER_MESSAGE_SELECTORS = {
    "[data-message-author-role='user']",
    "article[data-testid*='conversation-turn-user']",
};

/// A reply of the assistant in the conversation.
inline constexpr std::array<std::string_view, 2> ASSISTANT_MESSAGE_SELECTORS = {
    "[data-message-author-role='assistant']",
    "article[data-testid*='conversation-turn-assistant']",
};

/// Image elements inside an assistant reply (relative to a reply).
inline constexpr std::array<std::string_view, 7> ASSISTANT_IMAGE_DESCENDANT_SELECTORS = {
    "img", "picture img", "figure img", "img[src]", "img[src^='blob:']", "img[src^='data:']", "button img",
};

/// Any image inside an assistant reply (page-wide).
inline constexpr std::array<std::string_view, 2> GENERATED_IMAGE_SELECTORS = {
    "[data-message-author-role='assistant'] img",
    "article[data-testid*='conversation-turn-assistant'] img",
};

/// An answer still being produced.
inline constexpr std::array<std::string_view, 3> GENERATION_INDICATOR_SELECTORS = {
    "button[data-testid='stop-button']",
    "[data-testid*='streaming']",
    "[aria-label*='Stop generating']",
};

/// Loading placeholders, spinners and skeletons.
inline constexpr std::array<std::string_view, 5> GENERATION_LOADING_SELECTORS = {
    "[data-testid*='loading']", "[aria-busy='true']", "[class*='spinner']",
    "[class*='skeleton']",      "[class*='shimmer']",
};

/// An error alert or error toast.
inline constexpr std::array<std::string_view, 3> ACTIVE_ERROR_ALERT_SELECTORS = {
    "[role='alert']",
    "[data-testid*='toast'][data-type='error']",
    "[data-testid*='error-toast']",
};

/// An error element inside a reply.
inline constexpr std::array<std::string_view, 2> RESPONSE_ERROR_SELECTORS = {
    "[data-testid*='error']",
    "[data-message-author-role='assistant'] [role='alert']",
};

/// The same sequence as `ACTIVE_ERROR_ALERT_SELECTORS`: the sign of an upload error.
inline constexpr auto ERROR_MESSAGE_SELECTORS = ACTIVE_ERROR_ALERT_SELECTORS;

/// A refusal text of the chat service.
inline constexpr std::array<std::string_view, 3> POLICY_REFUSAL_SELECTORS = {
    "text=I can't help with that",
    "text=I can’t help with that",
    "text=도와드릴 수 없습니다",
};

/// A usage-limit text.
inline constexpr std::array<std::string_view, 3> USAGE_LIMIT_SELECTORS = {
    "text=rate limit",
    "text=limit reached",
    "text=사용량 제한",
};

/// A failed image generation.
inline constexpr std::array<std::string_view, 4> IMAGE_GENERATION_FAILED_SELECTORS = {
    "[data-testid*='image-generation-error']",
    "[data-testid*='generation-failed']",
    "text=Failed to generate image",
    "text=이미지를 생성하지 못했습니다",
};

/// A download or save control.
inline constexpr std::array<std::string_view, 22> DOWNLOAD_BUTTON_SELECTORS = {
    "button[aria-label*='Download']",
    "button[aria-label*='download']",
    "button[aria-label*='다운로드']",
    "button[aria-label*='Save']",
    "button[aria-label*='save']",
    "button[aria-label*='저장']",
    "button[title*='Download']",
    "button[title*='download']",
    "button[title*='다운로드']",
    "button[title*='Save']",
    "button[title*='save']",
    "button[title*='저장']",
    "button[data-testid*='download']",
    "button[data-testid*='Download']",
    "a[download]",
    "a[href^='blob:']",
    "[role='button'][aria-label*='Download']",
    "[role='button'][aria-label*='download']",
    "[role='button'][aria-label*='다운로드']",
    "[role='button'][aria-label*='Save']",
    "[role='button'][aria-label*='save']",
    "[role='button'][aria-label*='저장']",
};

/// Any element that could be a control (broad scan).
inline constexpr std::array<std::string_view, 6> DOWNLOAD_CONTROL_CANDIDATE_SELECTORS = {
    "button", "a", "[role='button']", "[data-testid]", "[aria-label]", "[title]",
};

/// The share or export control of a generated image.
inline constexpr std::array<std::string_view, 19> IMAGE_ACTION_TRIGGER_SELECTORS = {
    "button[aria-label*='Share']",
    "button[aria-label*='share']",
    "button[aria-label*='공유']",
    "button[aria-label*='Export']",
    "button[aria-label*='export']",
    "button[aria-label*='내보내기']",
    "button[title*='Share']",
    "button[title*='share']",
    "button[title*='공유']",
    "button[title*='Export']",
    "button[title*='export']",
    "button[title*='내보내기']",
    "[role='button'][aria-label*='Share']",
    "[role='button'][aria-label*='share']",
    "[role='button'][aria-label*='공유']",
    "[role='button'][aria-label*='Export']",
    "[role='button'][aria-label*='내보내기']",
    "button:has(svg)",
    "[role='button']:has(svg)",
};

/// An image options or "more" menu button.
inline constexpr std::array<std::string_view, 5> IMAGE_ACTION_MENU_SELECTORS = {
    "button[aria-label*='Image options']",
    "button[aria-label*='이미지 옵션']",
    "button[aria-label*='More']",
    "button[aria-label*='더보기']",
    "button[data-testid*='image'][data-testid*='menu']",
};

/// The download entry of an image menu.
inline constexpr std::array<std::string_view, 4> IMAGE_MENU_DOWNLOAD_SELECTORS = {
    "[role='menuitem'][aria-label*='Download']",
    "[role='menuitem'][aria-label*='다운로드']",
    "[role='menuitem']:has-text('Download')",
    "[role='menuitem']:has-text('다운로드')",
};

/// An open dialog or modal layer.
inline constexpr std::array<std::string_view, 6> SHARE_MODAL_SELECTORS = {
    "[role='dialog']",
    "[aria-modal='true']",
    "dialog",
    "[data-radix-dialog-content]",
    "[data-state='open']",
    "div[class*='fixed'][class*='inset']",
};

/// The download control inside the share/export dialog.
inline constexpr std::array<std::string_view, 15> FINAL_DOWNLOAD_BUTTON_SELECTORS = {
    "button:has-text('다운로드')",
    "a:has-text('다운로드')",
    "[role='button']:has-text('다운로드')",
    "[role='link']:has-text('다운로드')",
    "button:has-text('Download')",
    "a:has-text('Download')",
    "[role='button']:has-text('Download')",
    "[role='link']:has-text('Download')",
    "button:has-text('저장')",
    "a:has-text('Save')",
    "[aria-label*='다운로드']",
    "[aria-label*='Download']",
    "[title*='다운로드']",
    "[title*='Download']",
    "[data-testid*='download']",
};

/// A login button or link (the user is logged out).
inline constexpr std::array<std::string_view, 5> LOGIN_REQUIRED_SELECTORS = {
    "button[data-testid='login-button']",
    "a[href*='/auth/login']",
    "a[href*='/login']",
    "text=Log in",
    "text=로그인",
};

/// A CAPTCHA widget.
inline constexpr std::array<std::string_view, 5> CAPTCHA_SELECTORS = {
    "iframe[src*='recaptcha']",
    "iframe[src*='hcaptcha']",
    "[data-testid*='captcha']",
    ".g-recaptcha",
    ".h-captcha",
};

/// A browser security challenge page. The first entry names the default challenge host;
/// `security_check_selectors` builds the table for another host.
inline constexpr std::array<std::string_view, 5> SECURITY_CHECK_SELECTORS = {
    "iframe[src*='challenges.cloudflare.com']",
    "#challenge-running",
    "form#challenge-form",
    "text=Verify you are human",
    "text=사람인지 확인",
};

/// The new-chat button or link.
inline constexpr std::array<std::string_view, 4> NEW_CHAT_SELECTORS = {
    "a[data-testid='create-new-chat-button']",
    "button[aria-label*='New chat']",
    "button[aria-label*='새 채팅']",
    "a[href='/']",
};

/// The empty, new conversation (welcome screen).
inline constexpr std::array<std::string_view, 2> EMPTY_CHAT_SELECTORS = {
    "[data-testid='welcome-screen']",
    "main h1",
};

/// A dialog or modal that covers the page.
inline constexpr std::array<std::string_view, 2> LOGIN_DIALOG_SELECTORS = {
    "[role='dialog']",
    "[data-testid*='modal']",
};

/// One catalogue entry: the table's upper-case name and its candidates.
struct NamedSelectorTable {
    std::string_view name;
    SelectorCandidates candidates;
};

/// Every table, in catalogue order.
extern const std::array<NamedSelectorTable, 36> SELECTOR_CATALOGUE;

/// `SECURITY_CHECK_SELECTORS` with its first entry naming `host` instead of the default host.
std::vector<std::string> security_check_selectors(std::string_view host);

}  // namespace morvane::selectors
