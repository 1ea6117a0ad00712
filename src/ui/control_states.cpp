#include "ui/control_states.h"

#include <tuple>

namespace morvane::ui {
namespace {

using Named = std::vector<std::pair<const char*, bool>>;

const char* state_word(bool enabled) {
    return enabled ? "ENABLED" : "DISABLED";
}
const char* bool_word(bool value) {
    return value ? "true" : "false";
}

// " key=value" pairs appended to a line.
class Line {
  public:
    explicit Line(std::string tag) : _text(std::move(tag)) {}
    // Each pair brings its own leading blank, so the tag comes first and no blank trails. Values
    // go in unquoted: a reason with blanks in it isn't marked off from the next key.
    Line& add(const std::string& key, const std::string& value) {
        _text += ' ' + key + '=' + value;
        return *this;
    }
    Line& flag(const std::string& key, bool value) { return add(key, bool_word(value)); }
    Line& state(const std::string& key, bool enabled) { return add(key, state_word(enabled)); }
    Line& count(const std::string& key, int value) { return add(key, std::to_string(value)); }
    Line& states(const Named& named) {
        for (const auto& [name, enabled] : named) state(name, enabled);
        return *this;
    }
    std::string text() const { return _text; }

  private:
    std::string _text;
};

// The order of these pairs is the order of the keys in the state line and of the lines in a
// mismatch report.
Named named(const SettingsControlStates& s) {
    return {{"task_interval", s.task_interval}, {"max_generation_wait", s.max_generation_wait},
            {"retry_count", s.retry_count},     {"browser_hidden", s.browser_hidden},
            {"new_chat", s.new_chat},           {"fallback", s.fallback}};
}

Named named(const PathSelectionStates& s) {
    return {{"input_folder", s.input_folder},
            {"output_folder", s.output_folder},
            {"completed_folder", s.completed_folder},
            {"failed_folder", s.failed_folder},
            {"browser_profile", s.browser_profile}};
}

// One computed value stands for the whole group, since the rules enable or disable it together.
// With computed true and only retry_count shown as disabled, the result is one line:
// control=retry_count computed=ENABLED actual=DISABLED, then the reason and result=ERROR.
std::vector<std::string> mismatch_lines(const std::string& tag, const std::string& reason, bool computed,
                                        const Named& actual) {
    std::vector<std::string> lines;
    for (const auto& [name, enabled] : actual) {
        if (enabled == computed) continue;
        lines.push_back(Line(tag)
                            .add("control", name)
                            .state("computed", computed)
                            .state("actual", enabled)
                            .add("reason", reason)
                            .add("result", "ERROR")
                            .text());
    }
    return lines;
}

const char* run_mode(const ControlInputs& inputs) {
    // The batch is tested first because its flag and photograph_running can both be set; the mode
    // then reads BATCH, not SINGLE_TEST. It also stays BATCH while batch_active is set with no
    // photograph running.
    if (inputs.batch_active) return "BATCH";
    if (inputs.photograph_running) return "SINGLE_TEST";
    return "IDLE";
}

}  // namespace

ControlStates compute_control_states(const ControlInputs& in) {
    const bool may_start = in.idle() && in.ready_to_send();
    ControlStates out;
    // A batch under way, waiting or not, owns the next start: a new batch would let its wait's
    // end start a second photograph, and a single test would leave it behind unended.
    const bool may_start_anew = may_start && !in.batch_active && !in.interval_wait_active &&
                                !in.usage_limit_wait_active;
    out.full_start = may_start_anew && in.pending_count >= 1;
    out.single_test = may_start_anew && in.row_selected;
    out.retry_failed = may_start_anew && in.failed_count >= 1;
    // A batch's wait (or its reopening of the browser) can be stopped too, though no photograph runs then.
    out.stop = !in.idle() || in.batch_active || in.interval_wait_active || in.usage_limit_wait_active;
    out.pause = in.interval_wait_active;
    out.photo_refresh = in.idle();
    out.settings = !in.photograph_running && !in.interval_wait_active && !in.usage_limit_wait_active;
    out.path_selection = !in.photograph_running && !in.batch_active && !in.interval_wait_active &&
                         !in.usage_limit_wait_active;
    return out;
}

std::string settings_state_line(const std::string& reason, const ControlInputs& in,
                                const SettingsControlStates& actual) {
    return Line("[GUI_SETTINGS_STATE]")
        .add("reason", reason)
        .flag("app_idle", in.idle())
        .flag("processing_active", in.photograph_running)
        .flag("task_worker_running", in.photograph_running)
        .flag("browser_session_alive", in.browser_up())
        .states(named(actual))
        .text();
}

std::string path_selection_state_line(const std::string& reason, const ControlInputs& in,
                                      const PathSelectionStates& actual) {
    return Line("[GUI_PATH_SELECTION_STATE]")
        .add("reason", reason)
        .flag("processing_active", in.photograph_running)
        .flag("task_worker_running", in.photograph_running)
        .flag("browser_session_alive", in.browser_up())
        .flag("batch_active", in.batch_active)
        .flag("interval_wait_active", in.interval_wait_active)
        .states(named(actual))
        .text();
}

// The task_worker keys report photograph_running too, so they tell of a running photograph and not
// of the worker thread, whose state detail_state_line writes as worker_alive.
std::string gui_state_line(const std::string& reason, const ControlInputs& in) {
    return Line("[GUI_STATE]")
        .add("reason", reason)
        .flag("app_idle", in.idle())
        .flag("browser_session_alive", in.browser_up())
        .flag("task_worker_exists", in.photograph_running)
        .flag("task_worker_alive", in.photograph_running)
        .flag("processing_active", in.photograph_running)
        .add("run_mode", run_mode(in))
        .flag("browser_connected", in.browser_connected)
        .flag("login_confirmed", in.login_ready)
        .flag("command_present", in.prompt_present)
        .count("valid_photo_count", in.photo_count)
        .count("pending_count", in.pending_count)
        .count("failed_count", in.failed_count)
        .count("selected_count", in.row_selected ? 1 : 0)
        .text();
}

std::string button_state_line(const std::string& reason, const ControlStates& computed,
                              const ButtonStates& actual) {
    // The folder buttons have no rule behind them, so their computed side is a constant true and
    // an actual DISABLED stands out.
    const std::vector<std::tuple<const char*, bool, bool>> buttons = {
        {"full_start", computed.full_start, actual.full_start},
        {"single_test", computed.single_test, actual.single_test},
        {"photo_refresh", computed.photo_refresh, actual.photo_refresh},
        {"retry_failed", computed.retry_failed, actual.retry_failed},
        {"log_folder_open", true, actual.log_folder_open},
        {"result_folder_open", true, actual.result_folder_open},
        {"completed_folder_open", true, actual.completed_folder_open},
        {"failed_folder_open", true, actual.failed_folder_open},
        {"input_folder_open", true, actual.input_folder_open},
    };
    Line line("[GUI_BUTTON_STATE]");
    for (const auto& [name, wanted, shown] : buttons) {
        line.state(std::string(name) + "_computed", wanted).state(std::string(name) + "_actual", shown);
    }
    return line.state("stop", actual.stop).state("exit", true).add("reason", reason).text();
}

// Shares its tag with gui_state_line, so the keys tell the two apart: worker_alive appears here,
// run_mode there.
std::string detail_state_line(const std::string& reason, const ControlInputs& in) {
    return Line("[GUI_STATE]")
        .add("reason", reason)
        .flag("app_idle", in.idle())
        .flag("worker_alive", in.worker_alive)
        .flag("processing_active", in.photograph_running)
        .flag("browser_connected", in.browser_connected)
        .flag("login_confirmed", in.login_ready)
        .flag("command_present", in.prompt_present)
        .count("pending_count", in.pending_count)
        .count("selected_count", in.row_selected ? 1 : 0)
        .text();
}

std::vector<std::string> settings_mismatch_lines(const std::string& reason, bool computed,
                                                 const SettingsControlStates& actual) {
    return mismatch_lines("[GUI_SETTINGS_STATE_MISMATCH]", reason, computed, named(actual));
}

std::vector<std::string> path_selection_mismatch_lines(const std::string& reason, bool computed,
                                                       const PathSelectionStates& actual) {
    return mismatch_lines("[GUI_PATH_SELECTION_STATE_MISMATCH]", reason, computed, named(actual));
}

}  // namespace morvane::ui
