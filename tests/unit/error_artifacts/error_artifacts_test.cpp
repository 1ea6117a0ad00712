#include "error_detector/error_artifacts.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using morvane::ErrorArtifactRequest;
using morvane::ReportFields;
using Json = nlohmann::ordered_json;

// error.json's keys in file order, as readers of the report rely on them.
const std::vector<std::string> EXPECTED_KEYS = {
    "timestamp",
    "job_id",
    "source_name",
    "stage",
    "current_stage",
    "error_code",
    "error_category",
    "error_message",
    "selector_name",
    "selector_candidates",
    "selected_selector",
    "current_url",
    "user_message_count_before",
    "user_message_count_after",
    "assistant_message_count_before",
    "assistant_message_count_after",
    "image_count_before",
    "image_count_after",
    "direct_navigation_attempted",
    "direct_navigation_succeeded",
    "button_click_attempted",
    "locator_count",
    "locator_visible",
    "locator_enabled",
    "locator_bounding_box_exists",
    "failure_reason_code",
    "selected_input_selector",
    "input_element_tag",
    "input_contenteditable",
    "input_role",
    "input_visible",
    "input_enabled",
    "input_bounding_box_exists",
    "input_attempt_count",
    "fill_attempted",
    "insert_text_attempted",
    "prompt_expected_length",
    "prompt_dom_input_value_length",
    "prompt_dom_inner_text_length",
    "prompt_dom_text_content_length",
    "normalized_expected_length",
    "normalized_actual_length",
    "first_key_phrase_found",
    "last_key_phrase_found",
    "attachment_still_present",
    "attachment_preview_exists",
    "attachment_remove_button_exists",
    "attachment_chip_exists",
    "attachment_thumbnail_exists",
    "attachment_send_button_enabled",
    "attachment_upload_complete",
    "attachment_no_upload_error",
    "attachment_signal_count",
    "attachment_state_stable",
    "active_error_selector",
    "active_error_visible",
    "active_error_bounding_box",
    "active_error_scope",
    "active_error_text_length",
    "active_error_detected_after_send",
    "new_assistant_exists",
    "generated_image_exists",
    "generated_image_complete",
    "generated_image_width",
    "generated_image_height",
    "generation_indicator_visible",
    "download_button_found",
    "download_button_selector",
    "download_event_started",
    "download_event_received",
    "suggested_filename",
    "save_target",
    "saved_file_exists",
    "saved_file_size",
    "saved_image_verified",
    "assistant_image_count",
    "latest_response_image_count",
    "image_selectors_found",
    "image_complete",
    "naturalWidth",
    "naturalHeight",
    "bounding_width",
    "bounding_height",
    "elapsed_total_seconds",
    "stage_elapsed_seconds",
    "max_generation_wait_seconds",
    "assistant_count_before",
    "assistant_count_after",
    "total_image_count_before",
    "total_image_count_after",
    "new_image_candidate_count",
    "latest_response_found",
    "latest_response_selector",
    "response_container_found",
    "best_image_selector",
    "best_image_src_length",
    "best_image_complete",
    "best_image_natural_width",
    "best_image_natural_height",
    "best_image_bounding_width",
    "best_image_bounding_height",
    "best_image_stable_count",
    "best_image_download_button_found",
    "stop_button_visible",
    "input_ready",
    "active_error_found",
    "send_button_found",
    "send_button_enabled",
    "image_anchor_available",
    "connected_download_locator_available",
    "latest_assistant_scope_found",
    "image_container_found",
    "hover_attempted",
    "candidate_count_before_hover",
    "candidate_count_after_hover",
    "distance_candidate_count",
    "image_action_button_found",
    "trigger_found",
    "image_action_trigger_clicked",
    "image_action_trigger_type",
    "share_modal_found",
    "modal_found",
    "share_modal_selector",
    "share_modal_text_signals",
    "final_download_button_found",
    "final_button_found",
    "final_download_button_selector",
    "final_download_button_label",
    "final_download_button_enabled",
    "final_expect_download_registered",
    "final_download_button_clicked",
    "final_download_event_received",
    "runtime_download_file_found",
    "download_strategy_selected",
    "detected_image_bbox",
    "candidate_button_count",
    "candidate_buttons",
    "selected_trigger_candidate",
    "modal_opened",
    "download_event_failure",
    "save_as_attempted",
    "save_as_size",
    "watched_directory_types",
    "native_candidate_count",
    "selected_native_source",
    "source_file_size",
    "output_temp_exists",
    "output_temp_size",
    "output_final_exists",
    "output_final_size",
    "strategy_attempts",
    "download_elapsed_seconds",
    "placeholder_detected",
    "placeholder_first_seen_at",
    "image_candidate_count",
    "selected_candidate_identity",
    "fingerprint_history",
    "natural_size_history",
    "rendered_size_history",
    "bounding_history",
    "complete_history",
    "action_button_history",
    "generation_indicator_history",
    "stable_count",
    "required_stable_checks",
    "completion_reason",
    "source_changed_during_generation",
    "modal_attempted_before_completed",
    "generation_recheck_attempted",
    "generation_recheck_result",
    "reply_text",
    "reply_text_truncated",
    "text_reply_settle_seconds",
    "trigger_locator_reused",
    "trigger_aria_label",
    "trigger_bbox",
    "trigger_click_method",
    "trigger_click_success",
    "modal_candidate_count",
    "dialog_count_before",
    "dialog_count_after",
    "aria_modal_count_before",
    "aria_modal_count_after",
    "trigger_dom_state_after_click",
    "elapsed_seconds",
};

// These keys are left out of the check that unset fields are null. The request or the report
// builder supplies them, and the test looks at them one by one; job_id is among them although it
// is null when no job is given.
const std::vector<std::string> CONTEXT_KEYS = {
    "timestamp",   "job_id",         "source_name",   "stage",         "current_stage",
    "error_code",  "error_category", "error_message", "selector_name", "selector_candidates",
    "current_url",
};

// The offset is given in seconds, 9 * 3600 for +09:00, so the result does not depend on the
// machine's time zone. It appears as 2026-03-01T14:05:09+09:00 in reports and as 20260301_140509
// in folder names.
QDateTime fixed_moment() {
    return QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), QTimeZone(9 * 3600));
}

// The smallest request the tests use. Those that need more add to the returned copy, so whatever
// they leave alone shows the default.
ErrorArtifactRequest required_only() {
    ErrorArtifactRequest request;
    request.selector_name = "MESSAGE_INPUT_SELECTORS";
    request.selector_candidates = {"#a", "#b"};
    request.error_message = "composer missing";
    return request;
}

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ordered JSON type keeps keys as they were inserted or parsed, so comparing this list checks
// their order as well as their presence.
std::vector<std::string> keys_of(const Json& report) {
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    return keys;
}

TEST(ErrorReport, RequiredArgumentsAloneGiveEveryKeyInOrder) {
    const Json report = morvane::build_error_report(required_only(), fixed_moment(), "");

    // One comparison catches a missing key, an extra key and a changed order.
    EXPECT_EQ(keys_of(report), EXPECTED_KEYS);
    EXPECT_EQ(report["timestamp"], "2026-03-01T14:05:09+09:00");
    EXPECT_TRUE(report["job_id"].is_null());
    // Context texts without a value are empty strings, not null, unlike job_id above and the
    // diagnostic fields below.
    for (const char* empty_text :
         {"source_name", "stage", "current_stage", "error_code", "error_category", "current_url"})
        EXPECT_EQ(report[empty_text], "") << empty_text;
    EXPECT_EQ(report["selector_name"], "MESSAGE_INPUT_SELECTORS");
    EXPECT_EQ(report["selector_candidates"], Json::array({"#a", "#b"}));
    EXPECT_EQ(report["error_message"], "composer missing");
    // A diagnostic field nobody set still appears in the report, as null, so a reader can rely on
    // the key being there.
    for (const auto& key : EXPECTED_KEYS) {
        if (std::find(CONTEXT_KEYS.begin(), CONTEXT_KEYS.end(), key) == CONTEXT_KEYS.end()) {
            EXPECT_TRUE(report[key].is_null()) << key;
        }
    }
}

TEST(ErrorReport, CopiesRepeatTheirOriginals) {
    ErrorArtifactRequest request = required_only();
    request.current_stage = "DOWNLOADING";
    request.job_id = 42;
    // Three of these have a second key with the same value: image_action_button_found also fills
    // trigger_found, share_modal_found fills modal_found, and final_download_button_found fills
    // final_button_found. Likewise, 3.5 in download_elapsed_seconds comes back as elapsed_seconds.
    // The false value matters, since a copy made only for true values would leave modal_found
    // null.
    request.fields.set("image_action_button_found", true)
        .set("share_modal_found", false)
        .set("final_download_button_found", true)
        .set("download_elapsed_seconds", 3.5);

    // The address inside the message carries a query and a fragment. The report must keep the text
    // and the path but drop everything from the question mark on.
    request.error_message = "page.goto failed at https://chat.example/c/1?access_token=abc#frag";
    const Json report = morvane::build_error_report(request, fixed_moment(), "https://chat.example/c/1");

    EXPECT_EQ(report["error_message"], "page.goto failed at https://chat.example/c/1");

    // Only current_stage was set in the request, so stage is filled from it.
    EXPECT_EQ(report["stage"], "DOWNLOADING");
    EXPECT_EQ(report["job_id"], 42);
    EXPECT_EQ(report["trigger_found"], true);
    EXPECT_EQ(report["modal_found"], false);
    EXPECT_EQ(report["final_button_found"], true);
    EXPECT_EQ(report["elapsed_seconds"], 3.5);
    EXPECT_EQ(report["current_url"], "https://chat.example/c/1");

    // Absent originals leave their copies null too.
    const Json bare = morvane::build_error_report(required_only(), fixed_moment(), "");
    for (const char* copy : {"trigger_found", "modal_found", "final_button_found", "elapsed_seconds"})
        EXPECT_TRUE(bare[copy].is_null()) << copy;
}

TEST(ErrorReport, FieldsRejectUnknownNamesWriterOwnedNamesAndWrongShapes) {
    ReportFields fields;
    EXPECT_THROW(fields.set("no_such_field", 1), std::invalid_argument);
    // A copy such as trigger_found can only come from its original; setting it directly could make
    // the two disagree.
    EXPECT_THROW(fields.set("trigger_found", true), std::invalid_argument);
    // The page address reaches the report through the builder's own argument, so it is refused as
    // a field.
    EXPECT_THROW(fields.set("current_url", "https://x/?token=1"), std::invalid_argument);
    // A count has to be a number; text holding digits is not converted.
    EXPECT_THROW(fields.set("locator_count", "3"), std::invalid_argument);
    // A list of pairs that each start with a string becomes a JSON object. This box lacks width
    // and height, so it is refused as incomplete.
    EXPECT_THROW(fields.set("detected_image_bbox", Json{{"x", 1}, {"y", 2}}), std::invalid_argument);
    // Natural sizes are whole pixels, so 1.5 is refused. The rendered sizes set further down do
    // accept a fraction.
    EXPECT_THROW(fields.set("natural_size_history", Json::array({Json::array({1.5, 2})})),
                 std::invalid_argument);
    // A rejected value must leave nothing behind, not even an empty entry under its name.
    EXPECT_TRUE(fields.empty());

    // One accepted value for each shape. Null is allowed for a true-or-false field, box values may
    // mix whole and fractional numbers, and a history is an array of sizes or boxes.
    fields.set("locator_count", 2)
        .set("locator_visible", nullptr)
        .set("detected_image_bbox", Json{{"x", 1}, {"y", 2.5}, {"width", 30}, {"height", 40}})
        .set("natural_size_history", Json::array({Json::array({512, 512})}))
        .set("rendered_size_history", Json::array({Json::array({255.5, 256})}))
        .set("bounding_history", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}))
        .set("candidate_buttons", Json::array({Json{{"selector", "button"}}}));
    // The null set for locator_visible counts as an entry too, which makes seven.
    EXPECT_EQ(fields.size(), 7u);
}

TEST(ErrorReport, FileIsIndentedUnescapedAndEndsWithOneLineBreak) {
    ErrorArtifactRequest request = required_only();
    request.error_message = "사용자 로그인이 필요합니다.";
    const std::string text =
        morvane::serialize_error_report(morvane::build_error_report(request, fixed_moment(), ""));

    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It also fixes the indent at two spaces.
    EXPECT_EQ(text.rfind("{\n  \"timestamp\": ", 0), 0u);
    EXPECT_NE(text.find("\"error_message\": \"사용자 로그인이 필요합니다.\""), std::string::npos);
    // Stops the test here if the text is too short, because the subtraction below would wrap
    // around on an empty string.
    ASSERT_GE(text.size(), 3u);
    // Looking at two characters rules out both mistakes: a missing line break would not end this
    // way, and a doubled one would end in two breaks.
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(DiagnosticFolder, SafeSourceNames) {
    // Only the last extension is dropped, so .v2 stays. Runs of spaces and brackets shrink to one
    // underscore, and dots and underscores at the ends go: "my photo (1)" becomes my_photo_1.
    // Hyphens, inner dots and Korean letters are kept, while the Japanese name has nothing left
    // and gives an empty result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photo.jpg", "photo"},
        {"my photo (1).png", "my_photo_1"},
        {"  [x]  y .jpeg", "x_y"},
        {"가족 사진.v2.jpg", "가족_사진.v2"},
        {"..__name__..png", "name"},
        {"a--b.c.webp", "a--b.c"},
        {"(((  ))).jpg", ""},
        {"日本語.jpg", ""},
        {"", ""},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(morvane::safe_source_name(source), expected) << source;
}

TEST(DiagnosticFolder, NameIsTimeThenSafeSourceName) {
    EXPECT_EQ(morvane::diagnostic_folder_name(fixed_moment(), "my photo.jpg"), "20260301_140509_my_photo");
    // When nothing remains of the source name, the joining underscore is left out as well.
    EXPECT_EQ(morvane::diagnostic_folder_name(fixed_moment(), "(  ).jpg"), "20260301_140509");
    EXPECT_EQ(morvane::diagnostic_folder_name(fixed_moment(), ""), "20260301_140509");
}

TEST(DiagnosticFolder, TakenNamesGetNumberedEndings) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Neither logs nor errors exists yet, so the first call has to create the parents too.
    const std::filesystem::path root = std::filesystem::path(temp.path().toStdString()) / "logs" / "errors";

    // The same name is asked for three times. The first call gets it unchanged and the numbers
    // start at 2, so _2 marks the second folder of that name.
    const auto first = morvane::create_diagnostic_folder(root, "20260301_140509_cat");
    const auto second = morvane::create_diagnostic_folder(root, "20260301_140509_cat");
    const auto third = morvane::create_diagnostic_folder(root, "20260301_140509_cat");

    EXPECT_EQ(first.filename(), "20260301_140509_cat");
    EXPECT_EQ(second.filename(), "20260301_140509_cat_2");
    EXPECT_EQ(third.filename(), "20260301_140509_cat_3");
    EXPECT_TRUE(std::filesystem::is_directory(third));
}

TEST(DiagnosticFolder, LongSourceNamesAreCutToFitKeepingTheNumberedEnding) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path root = std::filesystem::path(temp.path().toStdString()) / "errors";
    std::string korean;
    // Each of these characters takes three bytes, so 80 make 240, as long as the run of letters
    // below. With the 16 bytes of time and underscore in front, the full name would be 256, one
    // byte over the limit even before a number is added.
    for (int i = 0; i < 80; ++i) korean += "가";
    for (const std::string& source : {std::string(240, 'a') + ".jpg", korean + ".png"}) {
        const std::string base = morvane::diagnostic_folder_name(fixed_moment(), source);
        const auto first = morvane::create_diagnostic_folder(root, base);
        const auto second = morvane::create_diagnostic_folder(root, base);
        for (const auto& folder : {first, second}) {
            const std::string name = folder.filename().string();
            EXPECT_TRUE(std::filesystem::is_directory(folder)) << name;
            EXPECT_LE(name.size(), 255u);
            // Six bytes are six letters or two whole Korean characters, so the comparison never
            // splits one.
            EXPECT_TRUE(name.starts_with("20260301_140509_" + source.substr(0, 6))) << name;
            // Decoding replaces a broken sequence with a substitute character, so a name cut in
            // the middle of a character would not come back unchanged.
            EXPECT_EQ(QString::fromUtf8(name.c_str()).toStdString(), name) << "cut inside a character";
        }
        // The cut must make room for the ending. Shortening after the number was added would
        // remove it and lead back to the name already taken.
        EXPECT_TRUE(second.filename().string().ends_with("_2")) << second;
    }
}

TEST(SaveErrorArtifacts, WithoutPageWritesOnlyTheReport) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path root = std::filesystem::path(temp.path().toStdString()) / "errors";
    ErrorArtifactRequest request = required_only();
    request.source_name = "cat photo.jpg";
    // Zero is a real measurement and has to arrive in the file as 0, not as null like an unset
    // field.
    request.fields.set("locator_count", 0);

    const auto folder = morvane::save_error_artifacts(nullptr, root, request);
    // The names differ whichever way the clock falls: within the same second the second folder is
    // numbered, otherwise its time differs.
    const auto again = morvane::save_error_artifacts(nullptr, root, request);

    EXPECT_EQ(folder.parent_path(), root);
    EXPECT_NE(folder, again);
    EXPECT_FALSE(std::filesystem::exists(folder / "screenshot.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "page.html"));
    const Json report = Json::parse(read_text(folder / "error.json"));
    EXPECT_EQ(keys_of(report), EXPECTED_KEYS);
    EXPECT_EQ(report["source_name"], "cat photo.jpg");
    // With no page to ask, the address is an empty string and not null.
    EXPECT_EQ(report["current_url"], "");
    EXPECT_EQ(report["locator_count"], 0);
    const std::string name = folder.filename().string();
    // The time part is 8 + 1 + 6 = 15 characters, so the rest starts at the underscore. The root
    // was new, so this first folder has no number at the end.
    EXPECT_EQ(name.substr(15), "_cat_photo");
}

TEST(SaveErrorArtifacts, UnwritableRootThrows) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path blocker = std::filesystem::path(temp.path().toStdString()) / "file";
    // The unnamed stream closes at the end of the statement, so the file is on disk before the
    // call. A regular file cannot hold the errors folder, and the failure must reach the caller as
    // an exception.
    std::ofstream(blocker) << "x";
    EXPECT_ANY_THROW(morvane::save_error_artifacts(nullptr, blocker / "errors", required_only()));
}

}  // namespace
