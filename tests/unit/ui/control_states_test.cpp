/*
 * Checks the rules that decide which controls of the window are enabled, and the log lines that
 * describe them. The first test takes one good idle state, changes a few inputs for each case and
 * compares the computed states as a whole. The second builds a running batch and compares each log
 * line as exact text, so a renamed key or a changed order fails. Everything is worked out from
 * plain values, with no window or event loop.
 */
#include "ui/control_states.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

// The baseline in which each start control is allowed: two photographs pending, one failed, one
// row selected. Flags not set here keep their defaults, which the cases rely on to mean that
// nothing is running or waiting.
ControlInputs ready_idle() {
    ControlInputs inputs;
    inputs.browser_connected = true;
    inputs.login_ready = true;
    inputs.prompt_present = true;
    inputs.pending_count = 2;
    inputs.failed_count = 1;
    inputs.row_selected = true;
    inputs.photo_count = 3;
    inputs.worker_alive = true;
    return inputs;
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything and
// each case depends only on the inputs it is given.
struct Case {
    const char* name;
    void (*change)(ControlInputs&);
    ControlStates expected;
};

TEST(ControlStatesTest, EachRuleFollowsItsConditions) {
    // full_start, single_test, retry_failed, stop, pause, photo_refresh, settings, path_selection
    const std::vector<Case> cases = {
        {"ready and idle", [](ControlInputs&) {}, {true, true, true, false, false, true, true, true}},
        {"login not confirmed",
         [](ControlInputs& in) { in.login_ready = false; },
         {false, false, false, false, false, true, true, true}},
        {"login ready without the browser flag",
         [](ControlInputs& in) { in.browser_connected = false; },
         {true, true, true, false, false, true, true, true}},
        {"blank prompt",
         [](ControlInputs& in) { in.prompt_present = false; },
         {false, false, false, false, false, true, true, true}},
        {"nothing pending",
         [](ControlInputs& in) { in.pending_count = 0; },
         {false, true, true, false, false, true, true, true}},
        {"nothing failed",
         [](ControlInputs& in) { in.failed_count = 0; },
         {true, true, false, false, false, true, true, true}},
        {"no row selected",
         [](ControlInputs& in) { in.row_selected = false; },
         {true, false, true, false, false, true, true, true}},
        {"photograph running in a batch",
         [](ControlInputs& in) {
             // While a photograph is being processed only stop stays enabled; even the refresh of
             // the photo list is off.
             in.photograph_running = true;
             in.batch_active = true;
         },
         {false, false, false, true, false, false, false, false}},
        {"interval wait of a batch",
         [](ControlInputs& in) {
             // Between two photographs nothing is being processed, so pause and refresh join stop.
             // Settings and paths stay locked because the batch still holds them.
             in.batch_active = true;
             in.interval_wait_active = true;
         },
         {false, false, false, true, true, true, false, false}},
        {"usage-limit wait of a batch",
         [](ControlInputs& in) {
             // Differs from the interval wait in one control: a usage-limit wait can be stopped
             // but not paused.
             in.batch_active = true;
             in.usage_limit_wait_active = true;
         },
         {false, false, false, true, false, true, false, false}},
        {"batch reopening its browser between items",
         [](ControlInputs& in) { in.batch_active = true; },
         {false, false, false, true, false, true, true, false}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new baseline, so a change never carries over into the next one.
        ControlInputs inputs = ready_idle();
        c.change(inputs);
        EXPECT_EQ(compute_control_states(inputs), c.expected) << c.name;
    }
}

TEST(ControlStatesTest, LinesNameEveryControlAndEveryFact) {
    ControlInputs inputs = ready_idle();
    // Both flags are set, as for a photograph inside a batch, which is why the lines below report
    // app_idle=false and run_mode=BATCH.
    inputs.photograph_running = true;
    inputs.batch_active = true;
    SettingsControlStates settings;
    // The only setting shown as enabled, so it alone can differ from a computed state of disabled.
    settings.fallback = true;
    EXPECT_EQ(settings_state_line("worker_started", inputs, settings),
              "[GUI_SETTINGS_STATE] reason=worker_started app_idle=false processing_active=true "
              "task_worker_running=true browser_session_alive=true task_interval=DISABLED "
              "max_generation_wait=DISABLED retry_count=DISABLED browser_hidden=DISABLED new_chat=DISABLED "
              "fallback=ENABLED");
    // One computed value is held against each settings control, and only those that differ get a
    // line. Here that is just fallback, computed disabled but shown enabled.
    EXPECT_EQ(settings_mismatch_lines("worker_started", false, settings),
              std::vector<std::string>{"[GUI_SETTINGS_STATE_MISMATCH] control=fallback computed=DISABLED "
                                       "actual=ENABLED reason=worker_started result=ERROR"});
    // All path controls are disabled by default and match the computed false, so agreement yields
    // an empty list and not a line saying so.
    EXPECT_TRUE(path_selection_mismatch_lines("worker_started", false, PathSelectionStates{}).empty());
    EXPECT_EQ(
        path_selection_state_line("worker_started", inputs, PathSelectionStates{}),
        "[GUI_PATH_SELECTION_STATE] reason=worker_started processing_active=true task_worker_running=true "
        "browser_session_alive=true batch_active=true interval_wait_active=false "
        "input_folder=DISABLED output_folder=DISABLED completed_folder=DISABLED failed_folder=DISABLED "
        "browser_profile=DISABLED");
    // The counts come from the inputs: photo_count 3 becomes valid_photo_count=3, and the
    // row_selected flag is written as selected_count=1.
    EXPECT_EQ(gui_state_line("worker_started", inputs),
              "[GUI_STATE] reason=worker_started app_idle=false browser_session_alive=true "
              "task_worker_exists=true task_worker_alive=true processing_active=true run_mode=BATCH "
              "browser_connected=true login_confirmed=true command_present=true valid_photo_count=3 "
              "pending_count=2 failed_count=1 selected_count=1");
    EXPECT_EQ(detail_state_line("worker_started", inputs),
              "[GUI_STATE] reason=worker_started app_idle=false worker_alive=true processing_active=true "
              "browser_connected=true login_confirmed=true command_present=true pending_count=2 "
              "selected_count=1");

    ButtonStates shown;
    shown.stop = true;
    shown.log_folder_open = true;
    // Computed and shown states are printed side by side, so disagreement is visible in the line
    // itself. The folder buttons are computed enabled even during a run; of these only the log
    // folder is set in the shown states, so the others read computed=ENABLED and actual=DISABLED.
    EXPECT_EQ(
        button_state_line("worker_started", compute_control_states(inputs), shown),
        "[GUI_BUTTON_STATE] full_start_computed=DISABLED full_start_actual=DISABLED "
        "single_test_computed=DISABLED single_test_actual=DISABLED photo_refresh_computed=DISABLED "
        "photo_refresh_actual=DISABLED retry_failed_computed=DISABLED retry_failed_actual=DISABLED "
        "log_folder_open_computed=ENABLED log_folder_open_actual=ENABLED "
        "result_folder_open_computed=ENABLED result_folder_open_actual=DISABLED "
        "completed_folder_open_computed=ENABLED completed_folder_open_actual=DISABLED "
        "failed_folder_open_computed=ENABLED failed_folder_open_actual=DISABLED "
        "input_folder_open_computed=ENABLED input_folder_open_actual=DISABLED stop=ENABLED exit=ENABLED "
        "reason=worker_started");
}

}  // namespace
}  // namespace morvane::ui
