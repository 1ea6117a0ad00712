#pragma once
// Which of the window's run controls may be used, decided from the run's state
// alone, and the log lines that record each decision next to what the widgets show.

#include <string>
#include <utility>
#include <vector>

namespace morvane::ui {

/// The facts the control rules look at.
struct ControlInputs {
    bool photograph_running = false;
    bool browser_connected = false;
    bool login_ready = false;
    bool prompt_present = false;  ///< the prompt field holds more than blanks
    bool batch_active = false;
    bool interval_wait_active = false;
    bool usage_limit_wait_active = false;  ///< the batch waits out the service's usage limit
    int pending_count = 0;
    int failed_count = 0;
    bool row_selected = false;  ///< a current table row inside the file list
    int photo_count = 0;
    bool worker_alive = false;  ///< the worker thread is running

    bool idle() const { return !photograph_running; }
    bool browser_up() const { return browser_connected || login_ready; }
    /// Browser up, login ready and a prompt: what every start needs besides idle.
    bool ready_to_send() const { return browser_up() && login_ready && prompt_present; }
};

/// The enabled state of every control the rules govern.
struct ControlStates {
    bool full_start = false;
    bool single_test = false;
    bool retry_failed = false;
    bool stop = false;
    bool pause = false;
    bool photo_refresh = false;
    bool settings = false;        ///< the six settings controls
    bool path_selection = false;  ///< the five "선택" buttons

    bool operator==(const ControlStates&) const = default;
};

ControlStates compute_control_states(const ControlInputs& inputs);

/// The six settings controls' states as the widgets show them, in row order.
struct SettingsControlStates {
    bool task_interval = false;
    bool max_generation_wait = false;
    bool retry_count = false;
    bool browser_hidden = false;
    bool new_chat = false;
    bool fallback = false;
};

/// The five path buttons' states as the widgets show them, in row order.
struct PathSelectionStates {
    bool input_folder = false;
    bool output_folder = false;
    bool completed_folder = false;
    bool failed_folder = false;
    bool browser_profile = false;
};

/// The governed buttons' states as the widgets show them.
struct ButtonStates {
    bool full_start = false;
    bool single_test = false;
    bool photo_refresh = false;
    bool retry_failed = false;
    bool stop = false;
    bool log_folder_open = false;
    bool result_folder_open = false;
    bool completed_folder_open = false;
    bool failed_folder_open = false;
    bool input_folder_open = false;
};

/// What the widgets show after an evaluation applied its outcome.
struct ActualControlStates {
    SettingsControlStates settings;
    PathSelectionStates paths;
    ButtonStates buttons;
};

/// The "[GUI_SETTINGS_STATE]" line.
std::string settings_state_line(const std::string& reason, const ControlInputs& inputs,
                                const SettingsControlStates& actual);
/// The "[GUI_PATH_SELECTION_STATE]" line.
std::string path_selection_state_line(const std::string& reason, const ControlInputs& inputs,
                                      const PathSelectionStates& actual);
/// The "[GUI_STATE]" line of the log.
std::string gui_state_line(const std::string& reason, const ControlInputs& inputs);
/// The "[GUI_BUTTON_STATE]" line: each button's computed and actual state.
std::string button_state_line(const std::string& reason, const ControlStates& computed,
                              const ButtonStates& actual);
/// The shorter "[GUI_STATE]" line for the detail log.
std::string detail_state_line(const std::string& reason, const ControlInputs& inputs);

/// The mismatch lines (error level) of the settings and path controls whose
/// shown state differs from the computed one; empty when all agree.
std::vector<std::string> settings_mismatch_lines(const std::string& reason, bool computed,
                                                 const SettingsControlStates& actual);
std::vector<std::string> path_selection_mismatch_lines(const std::string& reason, bool computed,
                                                       const PathSelectionStates& actual);

}  // namespace morvane::ui
