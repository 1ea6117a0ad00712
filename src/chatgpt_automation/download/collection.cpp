// What every download path shares: the output-folder check, the collector with
// its watched folders, the collector's answer turned into a result or a failure,
// and the two failure reports that carry the download diagnostics.

#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

#include "cdp/download.h"
#include "cdp/errors.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "chatgpt_automation/download/raw_downloads.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "generated_image_download/download_file_collector.h"
#include "generated_image_download/free_space.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "platform/platform.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

namespace fs = std::filesystem;

// Copies the table's entries behind those already in the list, in table order and without dropping
// duplicates. Both failure reports use it to record which selectors were tried, and the discovery
// report joins three tables this way.
template <typename Table>
void append(std::vector<std::string>& out, const Table& table) {
    out.insert(out.end(), table.begin(), table.end());
}

// The download fields of a report, copied from the download diagnostics.
constexpr std::string_view SHARED_REPORT_FIELDS[] = {
    "detected_image_bbox",     "selected_trigger_candidate", "modal_opened",
    "download_event_failure",  "save_as_attempted",          "save_as_size",
    "watched_directory_types", "native_candidate_count",     "selected_native_source",
    "source_file_size",        "output_temp_exists",         "output_temp_size",
    "output_final_exists",     "output_final_size",          "strategy_attempts",
};
// Fields that _raise_download_failure adds to the shared ones; the discovery report does not copy
// them. A name listed here shows up in a report only if some step stored a value under it in the
// download diagnostics.
constexpr std::string_view DOWNLOAD_REPORT_FIELDS[] = {
    "image_action_button_found",
    "image_action_trigger_clicked",
    "image_action_trigger_type",
    "share_modal_found",
    "share_modal_selector",
    "share_modal_text_signals",
    "final_download_button_found",
    "final_download_button_selector",
    "final_download_button_label",
    "final_download_button_enabled",
    "final_expect_download_registered",
    "final_download_button_clicked",
    "final_download_event_received",
    "runtime_download_file_found",
    "download_strategy_selected",
};

}  // namespace

// Returns normally once a file could really be created in the folder; otherwise it throws an
// AutomationFailure with OUTPUT_PERMISSION or DISK_FULL. The steps build on one another: the
// folder has to exist before its free space can be read, and the space is judged before a write is
// tried, so that a full disk gets its own code instead of passing for a permission problem.
void ChatGptAutomation::_ensure_output_directory(const fs::path& output_dir) const {
    const AutomationFailure not_writable(
        classify_error("OUTPUT_PERMISSION", "Output directory is not writable"));
    // With an error code the filesystem calls report trouble here instead of throwing their own
    // exception, so callers have one failure type to handle. A folder that already exists is no
    // error for create_directories.
    std::error_code error;
    fs::create_directories(output_dir, error);
    if (error) throw not_writable;
    // Only whether the free space can be read at all; how much is asked below.
    static_cast<void>(fs::space(output_dir, error));
    if (error) {
        logging::warning("Output directory check failed: " + error.message(), download::DOWNLOADING_STAGE);
        throw not_writable;
    }
    // An empty optional means there is enough room. Otherwise its text serves both as the log line
    // and as the message of the failure.
    if (const auto lack = collector::lack_of_space(output_dir, collector::EXPECTED_RESULT_BYTES)) {
        logging::warning(*lack, download::DOWNLOADING_STAGE);
        throw AutomationFailure(classify_error("DISK_FULL", *lack));
    }
    // A folder can exist and still refuse new files; only a write shows it.
    QTemporaryFile probe(path_text::to_qstring(output_dir / ".morvane-write-check-XXXXXX"));
    // Qt replaces the XXXXXX with a unique ending, so the probe cannot overwrite a file of the
    // user, and it deletes the probe file when the object goes out of scope.
    if (!probe.open()) throw not_writable;
}

// Without a configured runtime folder, the path is derived from the errors folder by going up two
// levels: /data/logs/errors gives /data/runtime/downloads. A trailing slash on the errors root
// would use up one of those levels and give /data/logs/runtime/downloads.
std::vector<collector::WatchedDirectory> ChatGptAutomation::_watched_download_directories(
    const fs::path& output_dir) const {
    const fs::path runtime = _settings.runtime_download_directory
                                 ? *_settings.runtime_download_directory
                                 : _errors_root.parent_path().parent_path() / "runtime" / "downloads";
    // If no download folder is configured, the output folder takes the first place. The same list
    // later decides, through the collector's watcher, which files count as lying in the runtime
    // folder and may be removed or moved.
    return {
        {"configured", _settings.configured_download_directory.value_or(output_dir),
         "configured_download_copy"},
        {"windows", platform::home_directory() / "Downloads", "windows_downloads_copy"},
        {"runtime", runtime, "runtime_download_copy"},
    };
}

// Translates the automation's settings into those of one collector, tied to one output folder, one
// source image and one detected result. The same collector has to be handed to
// _collect_download_file, because the cleanup and the evidence are both taken from its record of
// download files.
std::unique_ptr<collector::DownloadFileCollector> ChatGptAutomation::_download_file_collector(
    const fs::path& output_dir, const std::string& source_name, const ImageDetection& detection,
    const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=_download_file_collector", event_callback);
    collector::CollectorSettings settings;
    settings.output_directory = output_dir;
    // Only the last extension is dropped: "cat.final.png" gives "cat.final". The way through
    // path_text keeps names with characters outside ASCII intact, whatever the platform's narrow
    // encoding is.
    settings.desired_basename = path_text::to_utf8(path_text::from_utf8(source_name).stem());
    settings.watched_directories = _watched_download_directories(output_dir);
    // The settings hold milliseconds, the collector takes seconds. Dividing by 1000.0 keeps the
    // fraction: 250 ms becomes 0.25, where an integer division would make it 0.
    settings.timeout_seconds = _settings.download_timeout_ms / 1000.0;
    settings.poll_seconds = _settings.download_poll_interval_ms / 1000.0;
    settings.stable_checks = _settings.download_stable_checks;
    // What the monitor saw of the image tells its own download from any other the page begins.
    settings.generated_image_size = collector::PixelSize{detection.natural_width, detection.natural_height};
    settings.should_stop = _settings.should_stop;
    settings.log = [](const std::string& line) { logging::info(line, download::DOWNLOADING_STAGE); };
    settings.event_callback = event_callback;
    // The collector receives a plain pointer, so ownership of the page stays with this object.
    return std::make_unique<collector::DownloadFileCollector>(_page.get(), std::move(settings));
}

// Runs the collector and has three ways out: a DownloadResult on success, StopRequested after a
// cancellation, and an AutomationFailure with a report for everything else. The collector's answer
// is copied into the download diagnostics before success is judged, since the failure report reads
// its fields from there and not from the answer.
DownloadResult ChatGptAutomation::_collect_download_file(
    collector::DownloadFileCollector& file_collector, cdp::Download* event,
    const collector::FileSnapshot& before, const std::string& source_name, const std::string& selector,
    const std::optional<fs::path>& discovered_file, bool event_started, const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=_collect_download_file", event_callback);
    _emit_generation_diagnostic("[DOWNLOAD_WAIT] start", event_callback);
    collector::DownloadResult collected;
    try {
        collected = file_collector.collect(event, before, discovered_file);
    } catch (const collector::DownloadCancelled&) {
        // A stop is not a failure: no report is written, and the raw files are removed instead of
        // being kept as evidence. This has to happen before the throw, as nothing after it runs.
        _remove_raw_downloads(file_collector);
        throw StopRequested("Single-image test cancelled during download");
    }

    std::error_code error;
    // The error code keeps these lookups from throwing. A path that cannot be examined counts as
    // not existing, so the report is still produced.
    const bool temp_exists = collected.output_temp_path && fs::exists(*collected.output_temp_path, error);
    const bool final_exists = collected.destination_path && fs::exists(*collected.destination_path, error);
    ReportFields& dd = _download.diagnostics;
    dd.set("download_event_received", collected.event_received);
    dd.set("download_event_failure",
           collected.event_failure ? nlohmann::ordered_json(*collected.event_failure) : nullptr);
    dd.set("save_as_attempted", collected.save_as_attempted);
    dd.set("save_as_size", collected.save_as_size);
    dd.set("watched_directory_types", collected.watched_directory_types);
    dd.set("native_candidate_count", collected.native_candidate_count);
    dd.set("selected_native_source", collected.selected_native_source);
    dd.set("source_file_size", collected.source_file_size);
    dd.set("strategy_attempts", collected.strategy_attempts);
    dd.set("download_elapsed_seconds", collected.elapsed_seconds);
    dd.set("output_temp_exists", temp_exists);
    // Zero stands for a temporary file that does not exist. If the file is there but its size
    // cannot be read, file_size returns its largest value, which the cast turns into -1.
    dd.set("output_temp_size",
           temp_exists ? static_cast<std::int64_t>(fs::file_size(*collected.output_temp_path, error)) : 0);
    dd.set("output_final_exists", final_exists);
    dd.set("output_final_size", collected.bytes);
    dd.set("download_strategy_selected", collected.strategy);

    // Success without a destination path is treated as a failure too, because everything below
    // dereferences that path.
    if (!collected.success || !collected.destination_path) {
        std::string code = collected.error_code.value_or("ALL_DOWNLOAD_STRATEGIES_FAILED");
        // Replaces the collector's code when a download was expected but neither an event nor a
        // file turned up. With event_started true, no event and 0 native candidates the code
        // becomes FINAL_DOWNLOAD_EVENT_TIMEOUT; with 1 candidate the collector's own code stays,
        // since something did arrive and was not accepted.
        if (event_started && !collected.event_received && collected.native_candidate_count == 0)
            code = "FINAL_DOWNLOAD_EVENT_TIMEOUT";
        // The search is for a part of the code, so it matches the code set just above as well as
        // any time-out code the collector itself returned.
        if (code.find("TIMEOUT") != std::string::npos)
            _emit_generation_diagnostic("[TIMEOUT] state=60 reason=" + code, event_callback);
        DownloadFailureReport report{
            code,
            collected.error_message.value_or("All download file acquisition strategies failed"),
            source_name,
            selector,
            event_started,
            collected.event_received};
        // An empty name is left unset, so that the report shows null instead of an empty text.
        if (!collected.suggested_filename.empty()) report.suggested_filename = collected.suggested_filename;
        report.target = collected.destination_path;
        // Gathered before the report is raised, because this call also cancels transfers that are
        // still running; the files must not change while they are being moved.
        report.evidence = _raw_downloads(file_collector);
        // This call does not return, it ends in a throw. The success path below relies on that.
        _raise_download_failure(report);
    }

    logging::info("RESULT_FILE_VALIDATED=True DOWNLOAD_STRATEGY_SELECTED=" + collected.strategy +
                      " bytes=" + std::to_string(collected.bytes) + " format=" + collected.image_format +
                      " size=" + std::to_string(collected.width) + "x" + std::to_string(collected.height),
                  download::DOWNLOADING_STAGE);
    _set_generation_workflow_step(GenerationWorkflowStep::DOWNLOAD_COMPLETED, "download_completed");
    _emit_generation_diagnostic(
        "[DOWNLOAD_COMPLETE] filename=" + path_text::to_utf8(collected.destination_path->filename()) +
            " path=" + path_text::to_utf8(*collected.destination_path) +
            " elapsed=" + download::fixed(collected.elapsed_seconds, 3),
        event_callback);
    // Comes after the failure branch, so the raw files go only once the collector has reported
    // success with a destination. The result below is built from the collector's answer and needs
    // none of them.
    _remove_raw_downloads(file_collector);
    return DownloadResult{*collected.destination_path,
                          selector,
                          collected.suggested_filename,
                          collected.width,
                          collected.height,
                          collected.image_format,
                          collected.bytes,
                          collected.strategy};
}

// Used after success and after a stop; a failure goes through _raw_downloads instead, which keeps
// the files. Cancelling comes first, or a running transfer could still write into the folder after
// it was cleared.
void ChatGptAutomation::_remove_raw_downloads(const collector::DownloadFileCollector& file_collector) const {
    // The validated copy replaces the browser's files in the runtime folder (after a stop,
    // the photograph runs again anyway). Files in the other watched folders belong to the
    // user and stay, as does every file no download of this attempt wrote.
    file_collector.cancel_unfinished_downloads();
    for (const fs::path& file :
         download::in_runtime_folder(file_collector.watcher().directories(), file_collector.download_files()))
        download::remove_raw_download(file);
}

// Nothing is moved here. The paths travel in the report to _throw_with_report, which moves them
// once the report's folder exists.
std::vector<fs::path> ChatGptAutomation::_raw_downloads(
    const collector::DownloadFileCollector& file_collector) const {
    // What the browser wrote for this attempt into its own folder, finished or cut off:
    // the evidence of the failure. A transfer still running is cancelled first, so that
    // nothing of it arrives after the report.
    file_collector.cancel_unfinished_downloads();
    return download::kept_as_evidence(
        download::in_runtime_folder(file_collector.watcher().directories(), file_collector.download_files()));
}

// Reports a failure that happened after a download control had been found, and always leaves by
// throwing. What the caller knows comes in through the report argument; the rest is read from the
// download diagnostics, which therefore have to be filled before the call.
void ChatGptAutomation::_raise_download_failure(const DownloadFailureReport& report) {
    _emit_generation_diagnostic("[ENTER] function=_raise_download_failure");
    if (report.code == "SHARE_MODAL_NOT_FOUND")
        _emit_generation_diagnostic(
            "[SHARE_MODAL_FAILURE] function=_raise_download_failure "
            "reason=SHARE_MODAL_NOT_FOUND caller=download_generated_image");
    std::error_code error;
    // The target is looked up on disk at this moment, so the report shows what is really there and
    // not what an earlier step recorded. Without a target the answer is false and size 0.
    const bool target_exists = report.target && fs::exists(*report.target, error);
    const std::int64_t target_size =
        target_exists ? static_cast<std::int64_t>(fs::file_size(*report.target, error)) : 0;

    ErrorArtifactRequest request = _download_report_request("DOWNLOAD_BUTTON_SELECTORS", report.code,
                                                            report.message, report.source_name);
    append(request.selector_candidates, selectors::DOWNLOAD_BUTTON_SELECTORS);
    ReportFields& fields = request.fields;
    fields.set("download_button_found", true);
    fields.set("download_button_selector", report.selector);
    fields.set("download_event_started", report.event_started);
    fields.set("download_event_received", report.event_received);
    fields.set("suggested_filename",
               report.suggested_filename ? nlohmann::ordered_json(*report.suggested_filename) : nullptr);
    fields.set("save_target",
               report.target ? nlohmann::ordered_json(path_text::to_utf8(*report.target)) : nullptr);
    fields.set("saved_file_exists", target_exists);
    fields.set("saved_file_size", target_size);
    fields.set("saved_image_verified", report.verified);
    for (const std::string_view name : DOWNLOAD_REPORT_FIELDS) _copy_download_field(fields, name);
    // A null pointer means the diagnostics hold no such entry, and the trigger candidates stand in
    // for it: with no recorded count and 3 trigger candidates, the report says 3. Count and list
    // are looked up separately.
    const nlohmann::ordered_json* count = _download.diagnostics.find("candidate_button_count");
    const nlohmann::ordered_json* buttons = _download.diagnostics.find("candidate_buttons");
    fields.set("candidate_button_count",
               count ? *count : nlohmann::ordered_json(_download.trigger_candidate_diagnostics.size()));
    fields.set("candidate_buttons",
               buttons ? *buttons : nlohmann::ordered_json(_download.trigger_candidate_diagnostics));
    _throw_with_report(request, report.code, report.message, report.evidence);
}

// Reports that no download control could be found, and leaves by throwing. The list of tried
// selectors spans the triggers, the download buttons and the wider candidates, as the search may
// have failed at any of them. No evidence files are handed on.
void ChatGptAutomation::_raise_download_discovery_failure(const DownloadDiscoveryReport& report) {
    ErrorArtifactRequest request = _download_report_request("IMAGE_ACTION_TRIGGER_SELECTORS", report.code,
                                                            report.message, report.source_name);
    append(request.selector_candidates, selectors::IMAGE_ACTION_TRIGGER_SELECTORS);
    append(request.selector_candidates, selectors::DOWNLOAD_BUTTON_SELECTORS);
    append(request.selector_candidates, selectors::DOWNLOAD_CONTROL_CANDIDATE_SELECTORS);
    ReportFields& fields = request.fields;
    fields.set("download_button_found", false);
    fields.set("image_anchor_available", report.image_anchor_available);
    fields.set("connected_download_locator_available", report.connected_download_locator_available);
    fields.set("latest_assistant_scope_found", report.latest_assistant_scope_found);
    fields.set("image_container_found", report.image_container_found);
    fields.set("hover_attempted", report.hover_attempted);
    fields.set("candidate_count_before_hover", report.candidate_count_before_hover);
    fields.set("candidate_count_after_hover", report.candidate_count_after_hover);
    fields.set("distance_candidate_count", report.distance_candidate_count);
    fields.set("candidate_button_count", _download.trigger_candidate_diagnostics.size());
    fields.set("candidate_buttons", _download.trigger_candidate_diagnostics);
    // Adds how the image was generated and judged complete, so that a missing control can be
    // compared with the state the monitor had reached.
    fields.merge(_generation_report_fields());
    for (const std::string_view name :
         {"trigger_locator_reused", "trigger_aria_label", "trigger_bbox", "trigger_click_method",
          "trigger_click_success", "modal_candidate_count", "dialog_count_before", "dialog_count_after",
          "aria_modal_count_before", "aria_modal_count_after", "trigger_dom_state_after_click"})
        _copy_download_field(fields, name);
    _throw_with_report(request, report.code, report.message);
}

// The common start of both failure reports. It copies the diagnostics as they stand at the time of
// the call; values stored later do not reach the request.
ErrorArtifactRequest ChatGptAutomation::_download_report_request(std::string_view selector_name,
                                                                 const std::string& code,
                                                                 const std::string& message,
                                                                 const std::string& source_name) const {
    ErrorArtifactRequest request;
    request.selector_name = std::string(selector_name);
    request.error_message = message;
    request.source_name = source_name;
    request.error_code = code;
    request.current_stage = "DOWNLOADING";
    request.error_category = "RECOVERABLE";
    for (const std::string_view name : SHARED_REPORT_FIELDS) _copy_download_field(request.fields, name);
    _copy_download_field(request.fields, "download_elapsed_seconds");
    return request;
}

// Collects what the generation monitor recorded, for the discovery report. The copied histories
// are left out when missing, while the fields computed at the end, such as the candidate count,
// fall back to 0 or false.
ReportFields ChatGptAutomation::_generation_report_fields() const {
    ReportFields fields;
    // Takes two names because a field can be called differently in the report, as with
    // first_seen_at below. A value the report refuses costs that one field and a debug line, not
    // the whole report.
    const auto copy = [&](std::string_view report_name, const char* key) {
        const auto found = _generation_diagnostics.find(key);
        if (found == _generation_diagnostics.end()) return;
        try {
            fields.set(report_name, *found);
        } catch (const std::invalid_argument& failure) {
            logging::debug(
                "Generation diagnostic not reported key=" + std::string(key) + " " + failure.what(),
                download::DOWNLOADING_STAGE);
        }
    };
    for (const char* key :
         {"placeholder_detected", "fingerprint_history", "natural_size_history", "rendered_size_history",
          "bounding_history", "complete_history", "action_button_history", "generation_indicator_history",
          "stable_count", "completion_reason", "source_changed_during_generation",
          "generation_recheck_result"})
        copy(key, key);
    copy("placeholder_first_seen_at", "first_seen_at");
    const auto history = _generation_diagnostics.find("fingerprint_history");
    // The count is the number of entries in the fingerprint history: four entries give 4, and a
    // missing history or one that is not an array gives 0.
    fields.set("image_candidate_count",
               history != _generation_diagnostics.end() && history->is_array() ? history->size() : 0);
    fields.set("required_stable_checks", _settings.generation_image_stable_checks);
    if (_last_generation_result)
        fields.set("selected_candidate_identity", _last_generation_result->detection.identity);
    // True when there is no generation result at all, as well as when the last one ended with any
    // status other than COMPLETED.
    fields.set(
        "modal_attempted_before_completed",
        !_last_generation_result || _last_generation_result->status != GenerationMonitorStatus::COMPLETED);
    const auto recheck = _generation_diagnostics.find("generation_recheck_attempted");
    // The type is checked first because get<bool> throws on a value that is not a boolean, and
    // that would replace the failure being reported.
    fields.set(
        "generation_recheck_attempted",
        recheck != _generation_diagnostics.end() && recheck->is_boolean() ? recheck->get<bool>() : false);
    return fields;
}

// A field that was never recorded stays out of the report. That differs from one recorded as null,
// such as download_event_failure when the event did not fail.
void ChatGptAutomation::_copy_download_field(ReportFields& fields, std::string_view name) const {
    if (const nlohmann::ordered_json* value = _download.diagnostics.find(name)) fields.set(name, *value);
}

// Writes the report, moves the evidence into it and throws the failure, in that order, because the
// thrown failure carries the report's folder. If the report cannot be written, the same failure is
// thrown with an empty folder.
void ChatGptAutomation::_throw_with_report(const ErrorArtifactRequest& request, const std::string& code,
                                           const std::string& message,
                                           const std::vector<fs::path>& evidence) {
    std::optional<fs::path> folder;
    try {
        folder = save_error_artifacts(_page.get(), _errors_root, request);
    } catch (const std::exception& failure) {
        // The failure itself matters more than its report.
        logging::exception("Download diagnostic folder could not be written", failure,
                           download::DOWNLOADING_STAGE);
    }
    // The refused files go with the report that explains them, so the download folder
    // stays empty and nothing that might still be wanted is deleted. Without a report
    // they stay where they are.
    if (folder) {
        // Logs the paths that the move returns, so the log names the new places of the files and
        // not their old ones.
        for (const fs::path& kept :
             download::move_files_into(evidence, *folder / download::EVIDENCE_FOLDER_NAME))
            logging::info("Raw download kept with its diagnostic folder path=" + path_text::to_utf8(kept),
                          download::DOWNLOADING_STAGE);
    }
    throw AutomationFailure(classify_error(code, message), folder);
}

}  // namespace morvane
