// One photograph from validation to a saved result and a moved source, and the three ways
// it ends: success, cancellation and failure.

#include <QDateTime>

#include "browser_manager/browser_manager.h"
#include "browser_manager/browser_manager_error.h"
#include "cdp/connection.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "chatgpt_automation/chat_page_watch.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/prompt_text.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "download_manager/download_manager.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "file_queue/file_queue.h"
#include "logger/console.h"
#include "logger/logger.h"
#include "worker/browser_worker.h"
#include "worker/page_stop_scope.h"
#include "worker/prompt_files.h"
#include "worker/redo_jobs.h"

namespace morvane {
namespace {

constexpr const char* CANCELLED_MESSAGE = "Single-image test cancelled";
/// A photograph stopped because the program is closing (the window, or a signal in --batch).
constexpr const char* CLOSING_MESSAGE =
    "Stopped because the program was closed; the photograph stays in the input folder";
/// Bound of the stop click on the way out of a stopped photograph: the page it meets may
/// no longer answer, and the stop must not wait for each of its calls' time-outs.
constexpr int STOP_CLICK_BUDGET_MS = 3000;
/// Bound of the composer check after a failure, for the same reason.
constexpr int CHAT_CHECK_BUDGET_MS = 3000;
/// How long a failure whose page has gone waits for the browser's end to be reported.
constexpr auto BROWSER_END_WAIT = std::chrono::milliseconds(5000);
constexpr const char* SOURCE_MOVE_FAILED_MESSAGE =
    "결과는 저장했지만 원본을 completed 폴더로 이동하지 못했습니다.";
constexpr const char* SOURCE_CHANGED_MESSAGE =
    "결과는 저장했지만 작업 중에 원본 사진이 바뀌어 원본을 옮기지 않았습니다. 바뀐 사진은 다음 작업에서 따로 "
    "처리됩니다.";
/// After the database refused an event as busy, events are not written for this long, so a
/// lock held by another program never makes every page step wait out the busy time-out.
constexpr auto EVENTS_PAUSED_WHEN_BUSY = std::chrono::seconds(10);
/// A photograph's end row tries once (the engine's own busy wait), then is kept for later.
constexpr auto END_ROW_PATIENCE = std::chrono::milliseconds(0);

std::string heartbeat_line(const QString& thread_name) {
    return "[GENERATION_HEARTBEAT] worker_thread_alive=true worker_object=" + thread_name.toStdString();
}

/// Stages shown for generation events; `priority` orders the action-search events.
struct GenerationStage {
    std::string_view event_type;
    const char* text;
    int progress;
    int priority;  ///< 1..3 action search, 4 completion, 0 progress of the image itself
};

// The table is searched by event name, so the order of rows does not matter. The priorities do:
// _on_generation_event uses them to keep a late or repeated event from moving the shown stage
// backwards.
constexpr GenerationStage GENERATION_STAGES[] = {
    {"IMAGE_ACTION_SEARCH_STARTED", "다운로드 버튼 찾는 중", 55, 1},
    {"IMAGE_ACTION_FOUND_WAITING_FOR_STABILITY", "사진 선택 확인 중", 62, 2},
    {"IMAGE_ACTION_STABILITY_CONFIRMED", "사진 선택 완료", 64, 3},
    {"IMAGE_PLACEHOLDER_DETECTED", "사진 생성 중", 40, 0},
    {"IMAGE_GENERATING", "사진 생성 중", 40, 0},
    {"IMAGE_STABILIZING", "생성 완료 확인 중", 60, 0},
    {"IMAGE_COMPLETED", "사진 생성 완료", 65, 4},
};

struct DownloadStage {
    std::string_view event_type;
    const char* text;
    int progress;
};

// Several events share a text and a number because the download can take different routes,
// directly or through the share window. Events without a row here are still stored by
// _on_download_event but leave the shown stage as it is.
constexpr DownloadStage DOWNLOAD_STAGES[] = {
    {"IMAGE_ACTION_BUTTON_FOUND", "사진 선택 완료", 75},
    {"DIRECT_DOWNLOAD_ACTION_SELECTED", "직접 다운로드 버튼 선택 완료", 75},
    {"SHARE_MODAL_OPENING", "공유 창 여는 중", 75},
    {"IMAGE_ACTION_TRIGGER_CLICKED", "사진 선택 완료", 75},
    {"SHARE_MODAL_WAIT_STARTED", "공유 창 여는 중", 75},
    {"SHARE_MODAL_FOUND", "공유 창에서 다운로드 버튼 찾는 중", 78},
    {"FINAL_DOWNLOAD_BUTTON_FOUND", "사진 다운로드 중", 80},
    {"DOWNLOAD_STARTED", "사진 다운로드 중", 80},
    {"DOWNLOAD_EVENT_RECEIVED", "다운로드 파일 확인 중", 88},
    {"NATIVE_DOWNLOAD_FILE_FOUND", "다운로드 파일 확인 중", 88},
    {"DOWNLOAD_SAVE_STARTED", "결과 폴더 저장 중", 92},
    {"DOWNLOAD_SAVED", "결과 폴더 저장 중", 92},
};

std::string local_time_with_offset() {
    return iso_timestamp_with_offset(QDateTime::currentDateTime());
}

// The suffix keeps two snapshots apart in one report: "_before" gives image_count_before, "_after"
// gives image_count_after. A snapshot that was not reached adds no fields, so a missing count
// means "not taken" and not zero.
void add_snapshot_counts(ReportFields& fields, const std::optional<MessageSnapshot>& snapshot,
                         const std::string& suffix) {
    if (!snapshot) return;
    fields.set("user_message_count" + suffix, snapshot->user_message_count);
    fields.set("assistant_message_count" + suffix, snapshot->assistant_message_count);
    fields.set("image_count" + suffix, snapshot->page_image_count);
}

/// A failure that needs the user's hand stops the photograph; any other fails it.
JobStatus status_after(const AutomationError& error) {
    return error.category == ErrorCategory::STOP_REQUIRED ? JobStatus::STOPPED : JobStatus::FAILED;
}

}  // namespace

/// What one photograph's run has reached; the finishes read it.
struct BrowserWorker::PhotoRun {
    std::filesystem::path path;
    std::string file_name;
    std::string prompt;
    std::optional<std::int64_t> job_id;
    std::optional<ImageFile> image;  ///< the content inspected (and sent); only it is moved
    /// The validated result once it is in place: the job keeps it whatever happens after.
    std::optional<std::filesystem::path> saved_result;
    int attempt_count = 0;
    std::string started_at;
    QDateTime started = QDateTime::currentDateTime();
    std::chrono::steady_clock::time_point started_monotonic = std::chrono::steady_clock::now();
    /// Where the source was moved to after the success.
    std::optional<std::filesystem::path> moved_to;
    std::shared_ptr<cdp::Page> page;
    std::unique_ptr<ChatGptAutomation> automation;
    int generation_priority = 0;
    bool prompt_sent = false;  ///< from here on, a running answer on the page is this photograph's
    bool own_prompt = false;   ///< the prompt came from the photograph's own prompt file

    logging::LogContext log(const std::string& stage) const {
        return {.job_id = job_id, .file_name = file_name, .stage = stage};
    }
};

void BrowserWorker::_test_single(const std::filesystem::path& path, const std::string& prompt) {
    PhotoRun run;
    run.path = path;
    run.file_name = paths::utf8_string(path.filename());
    run.prompt = prompt;
    _photo_in_progress = true;
    _cancel_requested.store(false);
    _before_snapshot.reset();
    _after_snapshot.reset();
    _stages.clear_stage_code();
    _reported_failures.clear();
    _photo_browser_end.reset();
    _chat_page_watch.reset();
    _stages.start_photograph();
    _stages.reset();

    const QString shown_name = QString::fromStdString(run.file_name);
    emit singleTestStarted(shown_name);
    emit currentFileChanged(shown_name);
    _set_stage("작업 준비 중", 5, "PREPARING");
    try {
        _run_pipeline(run);
    } catch (const StopRequested& stop) {
        if (_chat_page_left() && !_cancel_requested.load()) {
            _finish_after_chat_page_left(run);
        } else {
            _stop_running_answer(run);
            _finish_cancelled(run, _shutdown_requested.load() ? CLOSING_MESSAGE : stop.message());
        }
    } catch (const AutomationFailure& failure) {
        _await_browser_end(run);
        if (!_photo_browser_end) _conclude_chat_page_check(run);
        if (_photo_browser_end) {
            _finish_after_browser_end(run, failure.code());
        } else if (_chat_page_left()) {
            _finish_after_chat_page_left(run);
        } else {
            logging::error(
                "Single-image automation failed code=" + failure.code() + " stage=" + _stages.stage_code() +
                    " job_id=" + (run.job_id ? std::to_string(*run.job_id) : "-") + " file=" + run.file_name,
                run.log(_stages.stage_code()));
            // An answer given up on (a generation time-out) would keep running, and the next
            // photograph's new chat is refused while one runs.
            if (run.prompt_sent && _stop_running_answer(run)) {
                logging::info(
                    "[GENERATION_STOPPED] code=" + failure.code() + " decision=STOP_ABANDONED_ANSWER",
                    run.log(_stages.stage_code()));
            }
            _finish_failed(run, failure.code(), failure.error().message, failure.artifact_dir(),
                           status_after(failure.error()), failure.page_notice());
        }
    } catch (const std::exception& failure) {
        _await_browser_end(run);
        if (!_photo_browser_end) _conclude_chat_page_check(run);
        if (_photo_browser_end) {
            _finish_after_browser_end(run, failure.what());
        } else if (_chat_page_left()) {
            _finish_after_chat_page_left(run);
        } else if (const auto* database = dynamic_cast<const DatabaseError*>(&failure);
                   database && database->busy()) {
            // Another program holds the database's lock for longer than the engine waits.
            logging::exception("The job database stayed locked", failure, run.log(_stages.stage_code()));
            _finish_failed(run, "DATABASE_LOCKED",
                           std::string("The job database is locked by another program: ") + failure.what(),
                           std::nullopt, JobStatus::FAILED);
        } else {
            logging::exception("Unexpected single-image test failure", failure,
                               run.log(_stages.stage_code()));
            _finish_failed(run, "TEST_ERROR", "사진 한 장 테스트 중 오류가 발생했습니다.", std::nullopt,
                           JobStatus::FAILED);
        }
    } catch (const AutomationInterruption& interruption) {
        // A scan-budget escape that its scan did not catch: a fault of ours, never a stop.
        logging::error("Unexpected single-image interruption: " + interruption.message(),
                       run.log(_stages.stage_code()));
        _finish_failed(run, "TEST_ERROR", "사진 한 장 테스트 중 오류가 발생했습니다.", std::nullopt,
                       JobStatus::FAILED);
    }
    _chat_page_watch.reset();
    _photo_in_progress = false;
}

bool BrowserWorker::_chat_page_left() const {
    return _chat_page_watch && _chat_page_watch->has_left();
}

void BrowserWorker::_conclude_chat_page_check(const PhotoRun& run) {
    // A failure while another page of the service was still to be checked: what that page
    // shows now decides whether the failure came from leaving the chat.
    if (!_chat_page_watch || !_chat_page_watch->needs_check() || !run.automation) return;
    const PageStopScope bounded(run.page, deadline_test(CHAT_CHECK_BUDGET_MS));
    try {
        _chat_page_watch->conclude_check(run.automation->check_chat_input());
    } catch (const std::exception&) {
        logging::debug("Chat composer check after the failure was not available",
                       run.log(_stages.stage_code()));
    } catch (const AutomationInterruption&) {
        logging::debug("Chat composer check after the failure ran out of time",
                       run.log(_stages.stage_code()));
    }
}

void BrowserWorker::_finish_after_chat_page_left(const PhotoRun& run) {
    // The reply is gone with the chat; the next photograph brings the tab back first.
    const std::string message = _chat_page_watch->failure_message();
    logging::error("Single-image test ended: chat page left stage=" + _stages.stage_code() + " " + message,
                   run.log(_stages.stage_code()));
    _finish_failed(run, "CHAT_PAGE_LEFT", message, std::nullopt, JobStatus::FAILED);
}

// Returns what the click reported, or false when there is no automation yet or the click failed.
// The deadline covers the whole attempt, not each call: with 3000 ms, a first call that takes 2000
// leaves 1000 for the rest. The pipeline's own stop test must be gone by now, or the pending
// request would end this click too.
bool BrowserWorker::_stop_running_answer(const PhotoRun& run) {
    if (!run.automation) return false;
    const PageStopScope bounded(run.page, deadline_test(STOP_CLICK_BUDGET_MS));
    try {
        return run.automation->stop_generation_once();
    } catch (const std::exception&) {
        logging::debug("Generation stop click was not available", run.log(_stages.stage_code()));
        return false;
    }
}

void BrowserWorker::_run_pipeline(PhotoRun& run) {
    _set_stage("사진 검증 중", 20, "VALIDATING");
    const ImageValidation validation = validate_image(run.path);
    run.image = validation.image;

    run.job_id = _database->find_job_id(validation.image.size, validation.image.sha256);
    if (!run.job_id) run.job_id = _database->add_job(validation.image);
    _add_event(run, "VALIDATION_STARTED", run.file_name);
    _add_event(
        run, "VALIDATION_COMPLETED",
        validation.format + " " + std::to_string(validation.width) + "x" + std::to_string(validation.height));
    _database->start_attempt(*run.job_id);
    if (const std::optional<JobRecord> job = _database->find_job(*run.job_id)) {
        run.attempt_count = job->attempt_count;
    }
    run.started = QDateTime::currentDateTime();
    run.started_at = iso_timestamp_with_offset(run.started);
    emit photographProgressed(
        {QString::fromStdString(run.file_name), QStringLiteral("PENDING"), run.attempt_count, run.started});

    // One result per photograph: a result an earlier attempt saved is never made again;
    // only what that attempt left undone (the source move) is finished.
    if (const std::optional<std::filesystem::path> saved = _saved_result_of(*run.job_id)) {
        logging::info("[RESULT_ALREADY_SAVED] result=" + paths::utf8_string(*saved) +
                          " decision=FINISH_WITHOUT_GENERATION",
                      run.log("RESULT_SAVE"));
        _add_event(run, "RESULT_ALREADY_SAVED", paths::utf8_string(saved->filename()));
        _finish_succeeded(run, *saved);
        return;
    }

    _take_photo_prompt(run);
    run.page = _chat_tab_for_photograph();
    const std::shared_ptr<cdp::Page>& page = run.page;
    // Every wait of the driver, in this tab and in any the page opens, ends with the stop
    // request, so a stop never waits for the time-out of the call it meets.
    const PageStopScope stop_scope(page, stop_request_test(_stop_requested(true)));
    _set_stage("로그인 확인 중", 20, "LOGIN_CHECK");
    LoginStatus login = _build_automation(page, true)->check_login();
    if (login == LoginStatus::SELECTORS_FAILED) {
        // Neither the chat nor a login: another page of the service (or a picture) took the
        // tab. The start page decides.
        logging::info("[CHAT_TAB] url=" + sanitize_urls_in_text(page->url()) + " decision=RETURN_TO_CHAT",
                      run.log("LOGIN_CHECK"));
        login = _build_automation(page, true)->open_chatgpt();
    }
    if (login != LoginStatus::LOGIN_OK) {
        throw AutomationFailure(classify_error(to_string(login), status_text(login).toStdString()));
    }

    run.automation = _build_automation(page, true);
    ChatGptAutomation& automation = *run.automation;
    const EventCallback forward_diagnostics = [this](const std::string& type, const std::string& message) {
        if (type == "GENERATION_DIAGNOSTIC") emit detailLogChanged(QString::fromStdString(message));
    };
    automation.ensure_next_task_ui_ready(false, forward_diagnostics);
    if (_config.use_new_chat_for_each_image) {
        _set_stage("새 대화 준비 중", 10, "NEW_CHAT");
        automation.start_new_chat(run.job_id, run.file_name);
    }
    automation.ensure_next_task_ui_ready(true, forward_diagnostics);
    // From here on the chat is this photograph's: a tab that leaves it ends the photograph.
    _chat_page_watch = std::make_unique<ChatPageWatch>(
        page, _config.chatgpt_url, std::chrono::seconds(std::max(1, _config.new_chat_timeout_seconds)));
    automation.set_chat_page_watch(_chat_page_watch.get());
    _before_snapshot = automation.capture_snapshot();

    _set_stage("사진 첨부 중", 25, "UPLOADING");
    _set_job_status(run, JobStatus::UPLOADING);
    _add_event(run, "UPLOAD_STARTED", run.file_name);
    automation.attach_image(run.path);
    _set_job_status(run, JobStatus::UPLOADED);
    _add_event(run, "UPLOAD_COMPLETED", run.file_name);

    _set_stage("명령문 입력 중", 30, "PROMPT_INPUT");
    automation.enter_prompt(run.prompt, run.job_id, run.file_name);
    _add_event(run, "PROMPT_ENTERED", "Prompt entered");
    _before_snapshot = automation.capture_snapshot();

    _set_stage("메시지 전송 중", 35, "SENDING");
    _set_job_status(run, JobStatus::SENDING);
    automation.send_prompt();
    run.prompt_sent = true;
    const auto generation_started = std::chrono::steady_clock::now();
    _set_stage("메시지 전송 완료", 35, "MESSAGE_SENT");
    _add_event(run, "MESSAGE_SENT", "Message submitted");
    _set_job_status(run, JobStatus::GENERATING);

    _set_stage("사진 생성 중", 40, "GENERATION_MONITOR");
    _write_heartbeat(run);
    const GenerationMonitorResult monitored = _monitor_generation(run, generation_started);
    _after_snapshot = monitored.snapshot;
    const ImageDetection& detection = monitored.detection;
    _add_event(run, "USER_MESSAGE_CONFIRMED", std::to_string(_after_snapshot->user_message_count));
    _add_event(run, "ASSISTANT_RESPONSE_CREATED", std::to_string(_after_snapshot->assistant_message_count));
    _set_job_status(run, JobStatus::IMAGE_DETECTED);
    _add_event(run, "IMAGE_STABLE", detection.identity);
    _add_event(run, "IMAGE_DETECTED", detection.identity);
    emit imageDetected(QString::fromStdString(detection.identity));

    _set_stage("사진 생성 완료", 65, "IMAGE_DETECTED");
    _set_stage("다운로드 버튼 찾는 중", 70, "DOWNLOADING");
    _set_job_status(run, JobStatus::DOWNLOADING);
    const DownloadResult download = automation.download_generated_image(
        detection, run.file_name, _config.output_dir,
        [this, &run](const std::string& type, const std::string& message) {
            _on_download_event(run, type, message);
        });
    // A stop that came while the file was being saved still wins: the photograph stays
    // in the input folder and the result file is kept where it is.
    if (_cancel_requested.load()) throw StopRequested(CANCELLED_MESSAGE);
    _finish_succeeded(run, download.path);
}

void BrowserWorker::_take_photo_prompt(PhotoRun& run) {
    try {
        if (const std::optional<QString> own = photo_prompt(run.path)) {
            run.prompt = own->toStdString();
            run.own_prompt = true;
            const std::string file = paths::utf8_string(prompt_file_of(run.path).filename());
            logging::info("[PHOTO_PROMPT] file=" + file + " characters=" + std::to_string(own->size()),
                          run.log("PROMPT_INPUT"));
            _add_event(run, "PHOTO_PROMPT_USED", file);
        }
    } catch (const PromptFileError& failure) {
        // The photograph's own instruction cannot be read: sending the batch's in its place
        // would make a result nobody asked for.
        throw AutomationFailure(classify_error("PROMPT_FILE_INVALID", failure.what()));
    }
}

std::optional<std::filesystem::path> BrowserWorker::_saved_result_of(std::int64_t job_id) const {
    const std::optional<JobRecord> job = _database->find_job(job_id);
    if (!job || !job->result_path || job->result_path->empty()) return std::nullopt;
    std::filesystem::path result = paths::path_from_utf8(*job->result_path);
    std::error_code error;
    // A result the user removed since is no result: the photograph is made again.
    if (!std::filesystem::is_regular_file(result, error)) return std::nullopt;
    return result;
}

void BrowserWorker::_record_saved_result(PhotoRun& run, const std::string& file_name) {
    const std::filesystem::path result = _config.output_dir / paths::path_from_utf8(file_name);
    std::error_code error;
    if (!run.job_id || file_name.empty() || !std::filesystem::is_regular_file(result, error)) return;
    run.saved_result = result;
    try {
        _database->record_saved_result(*run.job_id, result);
    } catch (const std::exception& failure) {
        // Never a failed save: the file is in place; the job's end records it once more.
        logging::exception("The saved result could not be recorded yet", failure, run.log("RESULT_SAVE"));
    }
}

void BrowserWorker::_finish_succeeded(PhotoRun& run, const std::filesystem::path& result_path) {
    run.saved_result = result_path;
    _set_stage("결과 폴더 저장 중", 92, "RESULT_SAVE");
    // Through the kept ends, so an earlier end of this job still waiting for a busy database
    // is dropped, never written over the success; a busy database fails the photograph.
    _job_rows->end_now({*run.job_id, JobStatus::SUCCESS, std::nullopt, std::nullopt, result_path},
                       END_ROW_PATIENCE);
    if (_config.move_source_after_success) _move_source(run, result_path);

    _add_event(run, "JOB_SUCCESS", paths::utf8_string(result_path.filename()));
    _set_stage("사진 작업 완료", 100, "SUCCESS");
    emit statusChanged(QStringLiteral("테스트 결과: 성공"));
    const QString shown_name = QString::fromStdString(run.file_name);
    emit singleTestCompleted(shown_name);
    _last_command_outcome = QStringLiteral("SUCCESS");
    TableRowUpdate row = _row_update(run, QStringLiteral("SUCCESS"), {});
    row.completed_at = QString::fromStdString(local_time_with_offset());
    emit tableRowUpdated(row);
    _emit_end(run, QStringLiteral("SUCCESS"), {}, {}, {});
    _cancel_requested.store(false);
}

GenerationMonitorResult BrowserWorker::_monitor_generation(PhotoRun& run,
                                                           std::chrono::steady_clock::time_point started) {
    ChatGptAutomation& automation = *run.automation;
    const EventCallback on_event = [this, &run](const std::string& type, const std::string& message) {
        _on_generation_event(run, type, message);
    };
    try {
        return automation.monitor_generation(*_before_snapshot, started, on_event);
    } catch (const AutomationFailure& failure) {
        // A follow-up of blanks, line breaks or invisible characters is no follow-up at all.
        if (failure.code() != "TEXT_REPLY_WITHOUT_IMAGE" ||
            normalize_prompt_text(_config.follow_up_prompt).empty())
            throw;
        // The answer was a question: it gets the follow-up once, and its report goes, since
        // the photograph has not failed yet.
        if (failure.artifact_dir()) {
            std::error_code ignored;
            std::filesystem::remove_all(*failure.artifact_dir(), ignored);
        }
        logging::info("TEXT_REPLY_FOLLOW_UP_SENT", run.log("GENERATION_MONITOR"));
        emit detailLogChanged(QStringLiteral("[TEXT_REPLY_FOLLOW_UP] sent=true"));
    }
    _before_snapshot = automation.send_follow_up_prompt(_config.follow_up_prompt);
    return automation.monitor_generation(*_before_snapshot, std::chrono::steady_clock::now(), on_event);
}

void BrowserWorker::_move_source(PhotoRun& run, const std::filesystem::path& result_path) {
    _set_stage("원본 사진 완료 폴더로 이동 중", 96, "SOURCE_MOVE");
    bool same_content = false;
    try {
        // Only the photograph that was inspected and sent is moved: a file replaced under its
        // name meanwhile stays in the input folder for a job of its own.
        same_content = holds_content(run.path, *run.image);
        if (same_content) {
            run.moved_to = move_photograph(run.path, _config.completed_dir, run.path.filename());
            logging::info("SOURCE_MOVE_COMPLETED=True moved_to=" + paths::utf8_string(*run.moved_to),
                          run.log("SOURCE_MOVE"));
            // Where a redo finds the photograph again.
            _add_event(run, SOURCE_MOVED_EVENT, paths::utf8_string(*run.moved_to));
            return;
        }
    } catch (const std::runtime_error& failure) {
        logging::error(std::string("SOURCE_MOVE_COMPLETED=False error=") + failure.what(),
                       run.log("SOURCE_MOVE"));
        throw AutomationFailure(classify_error("SOURCE_MOVE_FAILED", SOURCE_MOVE_FAILED_MESSAGE));
    }
    logging::error(
        "SOURCE_MOVE_COMPLETED=False reason=source_changed result=" + paths::utf8_string(result_path),
        run.log("SOURCE_MOVE"));
    throw AutomationFailure(classify_error("SOURCE_CHANGED", SOURCE_CHANGED_MESSAGE));
}

void BrowserWorker::_add_event(const PhotoRun& run, const std::string& type, const std::string& message,
                               const char* level) {
    // The journal tells what happened; a write it cannot take never changes what happens.
    if (std::chrono::steady_clock::now() < _events_paused_until) {
        logging::warning("Event not recorded event=" + type + " reason=database_busy",
                         run.log(_stages.stage_code()));
        return;
    }
    try {
        _database->add_event(run.job_id, level, type, message);
    } catch (const DatabaseError& failure) {
        if (failure.busy()) _events_paused_until = std::chrono::steady_clock::now() + EVENTS_PAUSED_WHEN_BUSY;
        logging::warning("Event not recorded event=" + type + " error=" + failure.what(),
                         run.log(_stages.stage_code()));
    } catch (const std::exception& failure) {
        logging::warning("Event not recorded event=" + type + " error=" + failure.what(),
                         run.log(_stages.stage_code()));
    }
}

void BrowserWorker::_end_job(const PhotoRun& run, JobStatus status, const std::string& code,
                             const std::string& message) {
    JobEnd end{*run.job_id, status, code, message, run.saved_result};
    try {
        _job_rows->end(end, END_ROW_PATIENCE);
    } catch (const std::exception& failure) {
        logging::exception("Could not write the job's end", failure, run.log(_stages.stage_code()));
    }
}

TableRowUpdate BrowserWorker::_row_update(const PhotoRun& run, const QString& status,
                                          const QString& error) const {
    TableRowUpdate row;
    row.source_name = QString::fromStdString(run.file_name);
    row.status = status;
    row.error_message = error;
    if (run.saved_result) row.result_path = QString::fromStdString(paths::utf8_string(*run.saved_result));
    row.attempt_count = run.attempt_count;
    row.started_at = QString::fromStdString(run.started_at);
    return row;
}

void BrowserWorker::_set_job_status(const PhotoRun& run, JobStatus status) {
    _database->update_job_status(*run.job_id, status);
    emit photographProgressed({QString::fromStdString(run.file_name), QString::fromUtf8(to_string(status)),
                               run.attempt_count, run.started});
}

void BrowserWorker::_emit_end(const PhotoRun& run, const QString& status, const std::string& code,
                              const std::string& message, const QString& error_line,
                              const std::string& page_notice) {
    PhotographEnd end;
    end.source_name = QString::fromStdString(run.file_name);
    end.source_path = QString::fromStdString(paths::utf8_string(run.path));
    end.status = status;
    end.code = QString::fromStdString(code);
    end.message = QString::fromStdString(message);
    end.error_line = error_line;
    end.page_notice = QString::fromStdString(page_notice);
    if (run.saved_result) end.result_path = QString::fromStdString(paths::utf8_string(*run.saved_result));
    if (run.moved_to) end.moved_to = QString::fromStdString(paths::utf8_string(*run.moved_to));
    if (run.own_prompt) {
        end.prompt_file = QString::fromStdString(paths::utf8_string(prompt_file_of(run.path).filename()));
        end.prompt = QString::fromStdString(run.prompt);
    }
    end.attempt_count = run.attempt_count;
    end.started = run.started;
    end.ended = QDateTime::currentDateTime();
    end.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started_monotonic).count();
    emit photographEnded(end);
}

void BrowserWorker::_write_heartbeat(const PhotoRun& run) {
    const std::string line = heartbeat_line(objectName());
    logging::info(line, run.log("GENERATION_MONITOR"));
    if (!logging::print_diagnostic(line)) {
        logging::debug("Heartbeat could not be written to standard output", run.log("GENERATION_MONITOR"));
    }
    emit detailLogChanged(QString::fromStdString(line));
}

// Shows a generation event as a stage unless a later one has been shown already. Unlike download
// events, these are not stored in the database here. After IMAGE_ACTION_STABILITY_CONFIRMED (3), a
// new IMAGE_ACTION_SEARCH_STARTED (1) is ignored, so the progress stays at 64 and does not fall to
// 55.
void BrowserWorker::_on_generation_event(PhotoRun& run, const std::string& type, const std::string& message) {
    if (type == "GENERATION_DIAGNOSTIC") {
        emit detailLogChanged(QString::fromStdString(message));
        return;
    }
    for (const GenerationStage& stage : GENERATION_STAGES) {
        if (stage.event_type != type) continue;
        // Plain image progress counts only until the action search has begun: an IMAGE_GENERATING
        // (40) that comes after the search started (55) is dropped.
        if (stage.priority == 0 && run.generation_priority > 0) return;
        if (stage.priority >= 1 && stage.priority <= 3) {
            // An equal priority passes, so a repeated event shows its stage again. IMAGE_COMPLETED
            // (4) skips this test and is shown whenever it comes; after it, all action-search
            // events are lower and are ignored.
            if (stage.priority < run.generation_priority) return;
        }
        if (stage.priority > 0) run.generation_priority = stage.priority;
        _set_stage(stage.text, stage.progress, "GENERATION_MONITOR");
        return;
    }
}

void BrowserWorker::_on_download_event(PhotoRun& run, const std::string& type, const std::string& message) {
    if (type == "DOWNLOAD_SAVED") _record_saved_result(run, message);
    _add_event(run, type, message);
    if (type == "GENERATION_DIAGNOSTIC") {
        emit detailLogChanged(QString::fromStdString(message));
        return;
    }
    for (const DownloadStage& stage : DOWNLOAD_STAGES) {
        if (stage.event_type == type) {
            _set_stage(stage.text, stage.progress, "DOWNLOADING");
            return;
        }
    }
}

void BrowserWorker::_finish_cancelled(const PhotoRun& run, const std::string& message) {
    if (run.job_id) {
        _end_job(run, JobStatus::STOPPED, "USER_CANCELLED", message);
        _add_event(run, "USER_CANCELLED", message);
    }
    const QString shown_name = QString::fromStdString(run.file_name);
    emit statusChanged(QStringLiteral("현재 작업 중지됨"));
    _set_stage("작업 중지됨", _stages.progress(), "CANCELLED");
    emit singleTestStopped(shown_name);
    _last_command_outcome = QStringLiteral("USER_CANCELLED");
    emit tableRowUpdated(_row_update(run, QStringLiteral("STOPPED"), {}));
    _emit_end(run, QStringLiteral("STOPPED"), "USER_CANCELLED", message, {});
}

// Gives the browser's end a chance to be recorded in _photo_browser_end before the failure is
// classified. It returns without waiting when the end is known, when there is no manager or page,
// or when the tab is still open after the pending events. If only the tab has closed and the
// browser runs on, the full 5000 ms pass and the failure is treated as an ordinary one.
void BrowserWorker::_await_browser_end(const PhotoRun& run) {
    if (_photo_browser_end || !_manager || !run.page) return;
    const std::shared_ptr<cdp::Connection> connection = run.page->session().connection();
    try {
        // A call fails as soon as its tab or browser is gone, before the handlers of that
        // end have had their turn: deliver what has arrived.
        connection->deliver_events();
        if (_photo_browser_end || !run.page->is_closed()) return;
        // The tab went first; a browser that is ending closes its connection shortly after.
        connection->idle_until([this] { return _photo_browser_end.has_value() || !_manager->is_running(); },
                               std::chrono::steady_clock::now() + BROWSER_END_WAIT);
    } catch (const std::exception& failure) {
        logging::debug(
            std::string("Browser events after the failure could not be delivered error=") + failure.what(),
            run.log(_stages.stage_code()));
    }
}

void BrowserWorker::_finish_after_browser_end(const PhotoRun& run, const std::string& consequence) {
    const auto& [code, message] = *_photo_browser_end;
    logging::error("Single-image test ended by the browser code=" + code + " stage=" + _stages.stage_code() +
                       " consequence=" + consequence,
                   run.log(_stages.stage_code()));
    // The status comes from the browser's code and not from the failure that followed, so an end
    // that needs the user's hand gives STOPPED even if the interrupted call had a recoverable
    // error.
    _finish_failed(run, code, message, std::nullopt, status_after(classify_error(code, message)));
}

void BrowserWorker::_finish_failed(const PhotoRun& run, const std::string& code, const std::string& message,
                                   std::optional<std::filesystem::path> artifact_dir, JobStatus status,
                                   const std::string& page_notice) {
    const auto triple = std::make_tuple(run.job_id, code, paths::utf8_string(run.path));
    if (_reported_failures.contains(triple)) {
        logging::info("error_code=GUI_ERROR_ALREADY_REPORTED job_id=" +
                          (run.job_id ? std::to_string(*run.job_id) : "-") +
                          " stage=" + _stages.stage_code() + " suppressed_code=" + code,
                      run.log("ERROR_DEDUP"));
        return;
    }
    _reported_failures.insert(triple);
    _cancel_requested.store(true);

    const bool stopped = status == JobStatus::STOPPED;
    if (!artifact_dir) artifact_dir = _save_failure_artifacts(run, code, message, stopped);
    if (run.job_id) {
        _end_job(run, status, code, message);
        _add_event(run, stopped ? "STOP_REQUIRED" : "TEST_FAILED", message, "ERROR");
    }
    const QString line = QString::fromStdString(summarize_gui_error(code, message, artifact_dir));
    const QString shown_code = QString::fromStdString(code);
    emit errorOccurred(line);
    if (!page_notice.empty()) emit failureNoticeRead(QString::fromStdString(page_notice));
    emit singleTestFailed(shown_code, line);
    emit statusChanged(QStringLiteral("단일 테스트 실패: ") + shown_code);
    _set_stage("작업 실패", _stages.progress(), "FAILED");
    _last_command_outcome = shown_code;
    emit tableRowUpdated(_row_update(run, QString::fromUtf8(to_string(status)), line));
    _emit_end(run, QString::fromUtf8(to_string(status)), code, message, line, page_notice);
}

std::optional<std::filesystem::path> BrowserWorker::_save_failure_artifacts(const PhotoRun& run,
                                                                            const std::string& code,
                                                                            const std::string& message,
                                                                            bool stopped) {
    if (!_manager) return std::nullopt;
    std::optional<std::filesystem::path> folder;
    _guarded("diagnostic folder", run, [&] {
        // The photograph's own tab, not a pop-up the page opened meanwhile.
        std::shared_ptr<cdp::Page> page = run.page && !run.page->is_closed() ? run.page : nullptr;
        if (!page && _manager->is_running()) page = _manager->get_page();
        if (!page) return;
        ErrorArtifactRequest request;
        request.error_message = message;
        request.job_id = run.job_id;
        request.source_name = run.file_name;
        request.current_stage = _stages.stage_code();
        request.error_code = code;
        request.error_category = stopped ? "STOP_REQUIRED" : "RECOVERABLE";
        add_snapshot_counts(request.fields, _before_snapshot, "_before");
        add_snapshot_counts(request.fields, _after_snapshot, "_after");
        folder = save_error_artifacts(page.get(), _runtime_root / "logs" / "errors", request);
    });
    return folder;
}

// `what` completes the log text, as in "Could not write the failed job update". Only
// std::exception is held back here; an interruption of another type still passes through to the
// caller.
void BrowserWorker::_guarded(const char* what, const PhotoRun& run, const std::function<void()>& step) {
    // A failure while a failure is being finished must not end the thread or hide the
    // first failure: it is logged, and the window still hears how the photograph ended.
    try {
        step();
    } catch (const std::exception& failure) {
        logging::exception(std::string("Could not write the ") + what, failure,
                           run.log(_stages.stage_code()));
    }
}

}  // namespace morvane
