/*
 * Turns stage announcements into log lines and one listener call, timing each stage and the whole
 * photograph on a steady clock. set_stage closes the running stage, stores the new one and only
 * then announces it, so a listener that asks the reporter for its state already sees the new
 * stage. Totals stay at 0.0 until start_photograph has been called, and reset keeps both that
 * start and the stage code.
 */
#include "worker/stage_reporter.h"

#include <algorithm>
#include <cstdio>

#include "logger/logger.h"

namespace morvane {
namespace {

std::string one_decimal(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

double seconds_between(StageReporter::Clock::time_point from, StageReporter::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

StageReporter::StageReporter(Listener listener) : _listener(std::move(listener)) {}

void StageReporter::reset() {
    // With the text and start gone, the next set_stage logs no STAGE_COMPLETED for the dropped
    // stage, and progress may begin low again.
    _stage_text.reset();
    _progress = -1;
    _stage_started.reset();
}

void StageReporter::start_photograph(Clock::time_point now) {
    _photograph_started = now;
}

double StageReporter::elapsed_total_seconds() const {
    return _photograph_started ? seconds_between(*_photograph_started, Clock::now()) : 0.0;
}

void StageReporter::set_stage(const std::string& text, int progress, const std::string& code) {
    // After 60, a new stage announced at 40 is reported at 60, while the same text again at 40
    // changes nothing and is dropped.
    const int raised = std::max(_progress, progress);
    if (_stage_text == text && raised == _progress) return;
    const auto now = Clock::now();
    // Has to run before _stage_code changes, since the line is logged under the code of the stage
    // that ends.
    if (_stage_text && _stage_started) {
        logging::info("STAGE_COMPLETED: stage=" + *_stage_text +
                          " stage_elapsed_seconds=" + one_decimal(seconds_between(*_stage_started, now)) +
                          " elapsed_total_seconds=" + one_decimal(elapsed_total_seconds()),
                      {.stage = _stage_code});
    }
    _stage_code = code.empty() ? text : code;
    _stage_text = text;
    _progress = raised;
    _stage_started = now;
    const std::string total = one_decimal(elapsed_total_seconds());
    logging::info("STAGE_STARTED: stage=" + text + " elapsed_total_seconds=" + total, {.stage = _stage_code});
    logging::info("[STATUS_STAGE] stage=" + text + " progress=" + std::to_string(raised),
                  {.stage = _stage_code});
    if (_listener) _listener(text, raised);
}

}  // namespace morvane
