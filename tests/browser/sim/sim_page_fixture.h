#pragma once
// A real Chromium on the simulator's page: one browser per test executable, a
// fresh simulator and tab per test.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "browser/sim/sim_process.h"
#include "browser/sim/sim_test_support.h"
#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/locator.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "selectors/selector_tables.h"
#include "selectors/selectors.h"
#include "support/test_support.h"

namespace morvane::test {

/// Generous bound of every wait for the page; a test fails only when it passes.
inline constexpr int kPageWaitMs = 30000;

/// The words that mark a control as not the image's own action (case-folded substrings):
/// those of the nearest-control finder, then the region scan's extra ones.
inline const std::vector<std::string>& excluded_action_words() {
    static const std::vector<std::string> words{"image edit",  "edit image",
                                                "edit",        "이미지 편집",
                                                "편집",        "response copy",
                                                "copy",        "응답 복사",
                                                "메시지 복사", "like",
                                                "dislike",     "좋아요",
                                                "싫어요",      "more actions",
                                                "more",        "더 많은 액션",
                                                "더보기",      "rate",
                                                "평가",        "microphone",
                                                "voice",       "마이크",
                                                "음성",        "zoom",
                                                "확대",        "retry",
                                                "다시 시도",   "app download",
                                                "앱 다운로드", "navigation",
                                                "navigate",    "previous",
                                                "next",        "페이지 내비게이션",
                                                "crop",        "pencil"};
    return words;
}

/// The lookups of a usable, empty chat on the normal page.
inline const std::map<std::string, std::string>& usable_chat_winners() {
    static const std::map<std::string, std::string> winners{
        {"MESSAGE_INPUT_SELECTORS", "textarea[data-testid='prompt-textarea']"},
        {"CHAT_INPUT_SELECTORS", "textarea[data-testid='prompt-textarea']"},
        {"ATTACH_BUTTON_SELECTORS", "button[aria-label*='첨부']"},
        {"SEND_BUTTON_SELECTORS", "button[data-testid='send-button']"},
        {"EMPTY_CHAT_SELECTORS", "[data-testid='welcome-screen']"},
        {"NEW_CHAT_SELECTORS", "a[data-testid='create-new-chat-button']"},
    };
    return winners;
}

/// `base` with some winners changed; an empty selector removes the table.
inline std::map<std::string, std::string> winners_with(std::map<std::string, std::string> base,
                                                       const std::map<std::string, std::string>& changes) {
    for (const auto& [name, selector] : changes) {
        if (selector.empty())
            base.erase(name);
        else
            base[name] = selector;
    }
    return base;
}

/// The catalogue's candidates of the named table.
inline selectors::SelectorCandidates table(std::string_view name) {
    for (const auto& entry : selectors::SELECTOR_CATALOGUE) {
        if (entry.name == name) return entry.candidates;
    }
    throw std::runtime_error("no selector table " + std::string(name));
}

class SimPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_ = std::make_unique<test_support::TestBrowser>();
        // Chromium quits with its last tab; this one stays open between tests.
        keeper_ = browser_->new_page();
    }
    static void TearDownTestSuite() {
        keeper_.reset();
        browser_.reset();
    }

    void SetUp() override {
        sim = std::make_unique<SimProcess>(sim_options());
        page = browser_->new_page();
    }

    void TearDown() override {
        // Cookies are per host, not per port: one test's chat must not leak into the next.
        try {
            if (!page->is_closed()) page->session().send("Network.clearBrowserCookies");
        } catch (const cdp::Error&) {
        }
        for (const auto& other : browser_->context()->pages()) {
            if (other != keeper_ && !other->is_closed()) other->close();
        }
        page.reset();
        sim.reset();
    }

    /// Timings of this test's simulator.
    virtual SimProcess::Options sim_options() const { return {}; }

    /// Restarts this test's simulator with a short one-frame generation, for a test that
    /// looks at finished replies only and so has no progressive frames to wait through.
    void use_quick_generation() {
        SimProcess::Options options = sim_options();
        options.generation_ms = 600;
        options.image_steps = 1;
        sim = std::make_unique<SimProcess>(options);
    }

    /// Loads the page of `scenario` at `path` ("/" or "/c/...").
    void open(const std::string& scenario, const std::string& path = "/") {
        page->goto_url(sim->url(path + "?scenario=" + scenario), "domcontentloaded");
        page->wait_for_load_state("load");
    }

    /// The winning candidate of a visible-first lookup over the named table.
    std::optional<std::string> winner(std::string_view name) {
        return selectors::find_first_visible_selector(*page, name, table(name));
    }

    bool visible(const std::string& selector) { return page->locator(selector).first().is_visible(500); }

    /// Polls `condition` until it holds; fails the test when `kPageWaitMs` passes.
    void wait_until(const std::function<bool()>& condition, const std::string& what,
                    int timeout_ms = kPageWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("timed out waiting for " + what);
            page->wait_for_timeout(50);
        }
    }

    /// Puts the fixture photograph into the page's image file input.
    void attach(const std::string& fixture_name) {
        const auto input =
            selectors::find_first_selector(*page, "FILE_INPUT_SELECTORS", table("FILE_INPUT_SELECTORS"),
                                           selectors::DEFAULT_LOOKUP_TIMEOUT_MS, false);
        ASSERT_TRUE(input.has_value());
        input->locator.set_input_files({fixture(fixture_name)});
    }

    void wait_for_upload() {
        wait_until([&] { return !winner("UPLOAD_PROGRESS_SELECTORS") && send_button_ready(); },
                   "the upload to finish");
    }

    bool send_button_ready() {
        const cdp::Locator send = page->locator("button[data-testid='send-button']");
        return send.count() == 1 && send.is_enabled() && !send.get_attribute("disabled").has_value() &&
               send.get_attribute("aria-disabled") == "false";
    }

    /// Types `prompt` into the composer the catalogue finds and clicks send.
    void type_and_send(const std::string& prompt) {
        const auto composer = selectors::find_first_selector(*page, "MESSAGE_INPUT_SELECTORS",
                                                             table("MESSAGE_INPUT_SELECTORS"));
        ASSERT_TRUE(composer.has_value());
        composer->locator.fill(prompt);
        wait_until([&] { return send_button_ready(); }, "the send button to be ready");
        page->locator("button[data-testid='send-button']").click();
    }

    /// Attaches the photograph, sends the prompt and waits for the answer to end and,
    /// when it `settles`, for the reply's controls to appear.
    void run_exchange(const std::string& prompt = "사진 속 얼굴을 바꿔 주세요.", bool settles = true) {
        attach("photo_landscape.jpg");
        wait_for_upload();
        type_and_send(prompt);
        wait_until([&] { return page->locator("button[data-testid='stop-button']").count() == 0; },
                   "the answer to end");
        if (settles) {
            wait_until(
                [&] {
                    return page->locator("[data-message-author-role='assistant']")
                               .last()
                               .locator(".reply-actions")
                               .count() == 1;
                },
                "the reply's controls");
        }
    }

    /// Every looked-up table of the catalogue finds exactly its expected winner, and
    /// tables not named in `winners` find nothing visible.
    void expect_catalogue(const std::map<std::string, std::string>& winners) {
        static const std::set<std::string> not_looked_up{
            "FILE_INPUT_SELECTORS", "DOWNLOAD_CONTROL_CANDIDATE_SELECTORS", "IMAGE_ACTION_TRIGGER_SELECTORS",
            "ASSISTANT_IMAGE_DESCENDANT_SELECTORS"};
        for (const auto& entry : selectors::SELECTOR_CATALOGUE) {
            const std::string name(entry.name);
            if (not_looked_up.count(name)) continue;
            const auto expected = winners.find(name);
            const auto found = winner(name);
            if (expected == winners.end()) {
                EXPECT_FALSE(found.has_value()) << name << " found " << found.value_or("");
            } else {
                EXPECT_EQ(found.value_or("(none)"), expected->second) << name;
            }
        }
    }

    /// The latest reply's image.
    cdp::Locator latest_image() { return page->locator("[data-message-author-role='assistant'] img").last(); }

    std::unique_ptr<SimProcess> sim;
    std::shared_ptr<cdp::Page> page;
    static inline std::unique_ptr<test_support::TestBrowser> browser_;
    static inline std::shared_ptr<cdp::Page> keeper_;
};

/// Normalised, case-folded text of a control: its label, title, test id and text.
inline std::string control_semantic(const cdp::Locator& control) {
    return control
        .evaluate(
            R"(e => [e.getAttribute('aria-label'), e.getAttribute('title'), e.getAttribute('data-testid'),
                          e.textContent].filter(Boolean).join(' ').replace(/\s+/g, ' ').trim().toLowerCase())")
        .get<std::string>();
}

inline bool contains_excluded_word(const std::string& semantic) {
    for (const std::string& word : excluded_action_words()) {
        if (semantic.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace morvane::test
