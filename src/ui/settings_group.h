#pragma once
// The "설정" group: the folders, the browser choice and the run settings, each
// written into the shared configuration as the user changes it.

#include <QGroupBox>
#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

#include "config/app_config.h"
#include "ui/control_states.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace morvane::ui {

class SettingsGroup : public QGroupBox {
    Q_OBJECT

  public:
    /// `config` must outlive the group; the group alone changes it.
    SettingsGroup(AppConfig& config, QWidget* parent = nullptr);

    /// Answers whether the worker's browser is running (asked before a new
    /// login profile is made, from the GUI thread).
    void set_browser_running_query(std::function<bool()> query) { _browser_running = std::move(query); }

    void set_settings_enabled(bool enabled);
    void set_path_selection_enabled(bool enabled);
    /// The browser type, executable field and its buttons, the fallback check
    /// box and "새 로그인 프로필 만들기".
    void set_browser_selection_enabled(bool enabled);

    /// Opens or closes "고급 설정", the rarely changed rows.
    void show_advanced(bool open);
    bool advanced_open() const;

    SettingsControlStates settings_states() const;
    PathSelectionStates path_selection_states() const;

  signals:
    void statusMessage(const QString& text);
    void errorReported(const QString& text);
    void inputFolderChanged();
    /// Any setting changed (saved or not): the worker needs the new record.
    void configChanged();
    /// The user opened "고급 설정"; `first_row_top` is where its rows begin, in the group.
    void advancedOpened(int first_row_top);

  private:
    struct PathRow {
        std::filesystem::path AppConfig::*key;
        const char* label;
        const char* chooser_title;
        const char* log_key;
        const char* config_key;
        QLineEdit* field = nullptr;
        QPushButton* choose = nullptr;
    };

    void build_path_rows(QFormLayout* form, std::initializer_list<std::filesystem::path AppConfig::*> keys);
    void build_login_profile_row(QFormLayout* form);
    void build_notice_row(QFormLayout* form);
    void build_advanced_toggle(QFormLayout* form);
    void build_browser_rows(QFormLayout* form);
    void build_run_rows(QFormLayout* form);
    void build_batch_rows(QFormLayout* form);
    /// A row of the rarely changed settings, shown while "고급 설정" is open.
    void add_advanced_row(QFormLayout* form, const QString& label, QWidget* field);

    void choose_folder(PathRow& row);
    void select_browser_type(int index);
    void show_connection_mode();
    void browse_executable();
    void discover_executable();
    void create_login_profile();
    /// Saves the configuration; a failure is logged as `failure_line` and the window goes on.
    void save_config(const std::string& failure_line);
    PathRow& row_of(std::filesystem::path AppConfig::*key);
    bool shown_enabled(const QWidget* control) const;

    AppConfig& _config;
    std::function<bool()> _browser_running = [] { return false; };
    std::array<PathRow, 5> _paths;
    QFormLayout* _form = nullptr;
    QToolButton* _advanced = nullptr;
    std::vector<int> _advanced_rows;
    QPushButton* _new_profile = nullptr;
    QComboBox* _browser_type = nullptr;
    QLabel* _connection_mode = nullptr;
    QLineEdit* _executable = nullptr;
    QPushButton* _browse = nullptr;
    QPushButton* _discover = nullptr;
    QSpinBox* _interval_minutes = nullptr;
    QSpinBox* _max_wait = nullptr;
    QSpinBox* _retry_count = nullptr;
    QCheckBox* _headless = nullptr;
    QCheckBox* _new_chat = nullptr;
    QCheckBox* _fallback = nullptr;
    QCheckBox* _pause_on_session_failure = nullptr;
    QCheckBox* _resume_after_usage_limit = nullptr;
    QSpinBox* _usage_limit_max_wait = nullptr;
};

}  // namespace morvane::ui
