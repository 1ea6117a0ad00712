#include "ui/settings_group.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "browser_manager/launch.h"
#include "logger/logger.h"

namespace morvane::ui {
namespace {

constexpr int MAX_INTERVAL_MINUTES = 1440;
constexpr int NOTICE_MAX_WIDTH = 520;
/// The longest usage-limit wait the window offers: a month.
constexpr int MAX_USAGE_LIMIT_WAIT_HOURS = 720;

struct BrowserChoice {
    const char* label;
    const char* type;
};
constexpr std::array<BrowserChoice, 3> BROWSER_CHOICES = {{
    {"Google Chrome", "chrome"},
    {"Microsoft Edge", "msedge"},
    {"Playwright Chromium", "chromium"},
}};

#ifdef _WIN32
const char* const EXECUTABLE_FILTER = "실행 파일 (*.exe)";
#else
// Executables carry no extension here, so an "*.exe" filter would hide every browser.
const char* const EXECUTABLE_FILTER = "실행 파일 (*)";
#endif

QString text_of(const std::filesystem::path& path) {
    return QString::fromStdString(paths::utf8_string(path));
}
std::filesystem::path path_of(const QString& text) {
    return paths::path_from_utf8(text.toStdString());
}

QWidget* side_by_side(QWidget* parent, std::initializer_list<QWidget*> widgets, QWidget* stretching) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget, widget == stretching ? 1 : 0);
    return row;
}

/// A word-wrapped label narrower than its row: its height is the one for the width it is
/// drawn at, not for the row's (a label asked for a wider width than it may take answers
/// with too few lines, and its lines end up drawn over each other).
class NarrowWrappedLabel : public QLabel {
  public:
    NarrowWrappedLabel(const QString& text, int max_width, QWidget* parent) : QLabel(text, parent) {
        setWordWrap(true);
        setMaximumWidth(max_width);
    }
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(std::min(width, maximumWidth()));
    }
};

QWidget* one_above_another(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    return column;
}

QSpinBox* number_field(QWidget* parent, const char* name, int minimum, int maximum, int value) {
    auto* field = new QSpinBox(parent);
    field->setObjectName(name);
    field->setRange(minimum, maximum);
    field->setValue(std::clamp(value, minimum, maximum));
    return field;
}

QCheckBox* check_box(QWidget* parent, const char* name, const char* label, bool checked) {
    auto* box = new QCheckBox(QString::fromUtf8(label), parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

}  // namespace

SettingsGroup::SettingsGroup(AppConfig& config, QWidget* parent)
    : QGroupBox(QStringLiteral("설정"), parent),
      _config(config),
      _paths{{
          {&AppConfig::input_dir, "입력 폴더", "입력 폴더 선택", "input_folder", "input_dir"},
          {&AppConfig::output_dir, "결과 폴더", "결과 폴더 선택", "output_folder", "output_dir"},
          {&AppConfig::completed_dir, "완료 원본 폴더", "완료 원본 폴더 선택", "completed_folder",
           "completed_dir"},
          {&AppConfig::failed_dir, "실패 원본 폴더", "실패 원본 폴더 선택", "failed_folder", "failed_dir"},
          {&AppConfig::browser_profile_dir, "브라우저 프로필 폴더", "브라우저 프로필 폴더 선택",
           "browser_profile", "browser_profile_dir"},
      }} {
    auto* form = new QFormLayout(this);
    // The fields take the room there is; a long row never widens the group past the window.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    build_path_rows(form, {&AppConfig::input_dir, &AppConfig::output_dir});
    build_run_rows(form);
    build_notice_row(form);
    build_advanced_toggle(form);
    build_path_rows(form,
                    {&AppConfig::completed_dir, &AppConfig::failed_dir, &AppConfig::browser_profile_dir});
    build_login_profile_row(form);
    build_browser_rows(form);
    build_batch_rows(form);
    show_advanced(false);
}

void SettingsGroup::add_advanced_row(QFormLayout* form, const QString& label, QWidget* field) {
    form->addRow(label, field);
    _advanced_rows.push_back(form->rowCount() - 1);
}

void SettingsGroup::build_advanced_toggle(QFormLayout* form) {
    _form = form;
    _advanced = new QToolButton(this);
    _advanced->setObjectName("advanced_settings");
    _advanced->setText(QStringLiteral("고급 설정"));
    _advanced->setCheckable(true);
    _advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _advanced->setAutoRaise(true);
    connect(_advanced, &QToolButton::toggled, this, [this](bool open) {
        show_advanced(open);
        if (open) emit advancedOpened(_advanced->y());
    });
    form->addRow(_advanced);
}

void SettingsGroup::show_advanced(bool open) {
    const QSignalBlocker quiet(_advanced);
    _advanced->setChecked(open);
    _advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    for (const int row : _advanced_rows) _form->setRowVisible(row, open);
    _form->invalidate();
}

bool SettingsGroup::advanced_open() const {
    return _advanced->isChecked();
}

void SettingsGroup::build_path_rows(QFormLayout* form,
                                    std::initializer_list<std::filesystem::path AppConfig::*> keys) {
    for (const auto key : keys) {
        PathRow& row = row_of(key);
        row.field = new QLineEdit(text_of(_config.*row.key), this);
        row.field->setToolTip(row.field->text());
        row.field->setObjectName(QString::fromLatin1(row.log_key));
        row.field->setReadOnly(true);
        row.choose = new QPushButton(QStringLiteral("선택"), this);
        row.choose->setObjectName(QString::fromLatin1(row.log_key) + QStringLiteral("_choose"));
        connect(row.choose, &QPushButton::clicked, this, [this, &row] { choose_folder(row); });
        QWidget* field = side_by_side(this, {row.field, row.choose}, row.field);
        if (row.key == &AppConfig::input_dir || row.key == &AppConfig::output_dir) {
            form->addRow(QString::fromUtf8(row.label), field);
        } else {
            add_advanced_row(form, QString::fromUtf8(row.label), field);
        }
    }
}

void SettingsGroup::build_login_profile_row(QFormLayout* form) {
    _new_profile = new QPushButton(QStringLiteral("새 로그인 프로필 만들기"), this);
    _new_profile->setObjectName("new_login_profile");
    connect(_new_profile, &QPushButton::clicked, this, &SettingsGroup::create_login_profile);
    add_advanced_row(form, QStringLiteral("로그인 프로필"), _new_profile);
}

void SettingsGroup::build_notice_row(QFormLayout* form) {
    auto* notice = new NarrowWrappedLabel(
        QStringLiteral("Google 계정 로그인은 사용자가 직접 수행해야 합니다. 브라우저 보안 경고가 "
                       "보이면 로그인하지 말고 프로그램을 종료하세요."),
        NOTICE_MAX_WIDTH, this);
    notice->setObjectName("login_notice");
    form->addRow(notice);
}

void SettingsGroup::build_browser_rows(QFormLayout* form) {
    _browser_type = new QComboBox(this);
    _browser_type->setObjectName("browser_type");
    for (const BrowserChoice& choice : BROWSER_CHOICES) {
        _browser_type->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.type));
    }
    _browser_type->setCurrentIndex(
        std::max(0, _browser_type->findData(QString::fromStdString(_config.browser_type))));
    connect(_browser_type, &QComboBox::currentIndexChanged, this, &SettingsGroup::select_browser_type);
    add_advanced_row(form, QStringLiteral("브라우저 종류"), _browser_type);

    _connection_mode = new QLabel(this);
    _connection_mode->setObjectName("connection_mode");
    show_connection_mode();
    add_advanced_row(form, QStringLiteral("브라우저 연결 방식"), _connection_mode);

    _executable = new QLineEdit(QString::fromStdString(_config.browser_executable_path), this);
    _executable->setObjectName("browser_executable");
    _executable->setPlaceholderText(QStringLiteral("비워 두면 자동 검색"));
    connect(_executable, &QLineEdit::editingFinished, this, [this] {
        _config.browser_executable_path = _executable->text().trimmed().toStdString();
        emit configChanged();
    });
    _browse = new QPushButton(QStringLiteral("찾아보기"), this);
    _browse->setObjectName("browse_executable");
    connect(_browse, &QPushButton::clicked, this, &SettingsGroup::browse_executable);
    _discover = new QPushButton(QStringLiteral("자동 검색"), this);
    _discover->setObjectName("discover_executable");
    connect(_discover, &QPushButton::clicked, this, &SettingsGroup::discover_executable);
    add_advanced_row(form, QStringLiteral("브라우저 실행 파일"),
                     side_by_side(this, {_executable, _browse, _discover}, _executable));

    auto* address = new QLineEdit(QString::fromStdString(_config.chatgpt_url), this);
    address->setObjectName("chatgpt_url");
    address->setReadOnly(true);
    add_advanced_row(form, QStringLiteral("ChatGPT 주소"), address);
}

void SettingsGroup::build_run_rows(QFormLayout* form) {
    _interval_minutes = number_field(this, "task_interval", 0, MAX_INTERVAL_MINUTES,
                                     std::max(0, _config.batch_task_interval_seconds) / 60);
    connect(_interval_minutes, &QSpinBox::valueChanged, this, [this](int minutes) {
        _config.batch_task_interval_seconds = std::clamp(minutes, 0, MAX_INTERVAL_MINUTES) * 60;
        save_config("Failed to save batch interval");
    });
    form->addRow(QStringLiteral("작업 간 대기시간(분)"), _interval_minutes);

    _max_wait = number_field(this, "max_generation_wait", 1, 86400, _config.max_generation_wait_seconds);
    connect(_max_wait, &QSpinBox::valueChanged, this, [this](int seconds) {
        _config.max_generation_wait_seconds = seconds;
        save_config("Failed to save config value name=max_generation_wait_seconds");
    });
    form->addRow(QStringLiteral("최대 생성 대기시간(초)"), _max_wait);

    _retry_count = number_field(this, "retry_count", 0, 20, _config.retry_count);
    connect(_retry_count, &QSpinBox::valueChanged, this, [this](int count) {
        _config.retry_count = count;
        save_config("Failed to save config value name=retry_count");
    });
    form->addRow(QStringLiteral("실패 후 재시도 횟수"), _retry_count);
}

void SettingsGroup::build_batch_rows(QFormLayout* form) {
    _headless = check_box(this, "browser_hidden", "브라우저 숨김", _config.headless);
    connect(_headless, &QCheckBox::toggled, this, [this](bool checked) {
        _config.headless = checked;
        save_config("Failed to save config value name=headless");
    });
    _new_chat = check_box(this, "new_chat", "새 대화 사용", _config.use_new_chat_for_each_image);
    connect(_new_chat, &QCheckBox::toggled, this, [this](bool checked) {
        _config.use_new_chat_for_each_image = checked;
        save_config("Failed to save config value name=use_new_chat_for_each_image");
    });
    add_advanced_row(form, QStringLiteral("브라우저"), side_by_side(this, {_headless, _new_chat}, nullptr));

    _fallback = check_box(this, "fallback", "실행 실패 시 fallback 사용", _config.allow_browser_fallback);
    connect(_fallback, &QCheckBox::toggled, this, [this](bool checked) {
        _config.allow_browser_fallback = checked;
        emit configChanged();
    });
    add_advanced_row(form, QStringLiteral("Fallback"), _fallback);

    _pause_on_session_failure =
        check_box(this, "pause_on_session_failure", "세션 오류(로그인·사용 한도 등) 시 일괄 작업 멈춤",
                  _config.pause_batch_on_session_failure);
    connect(_pause_on_session_failure, &QCheckBox::toggled, this, [this](bool checked) {
        _config.pause_batch_on_session_failure = checked;
        save_config("Failed to save config value name=pause_batch_on_session_failure");
    });
    _resume_after_usage_limit = check_box(this, "resume_after_usage_limit", "사용 한도가 풀리면 자동으로 이어서 진행",
                                          _config.resume_after_usage_limit);
    connect(_resume_after_usage_limit, &QCheckBox::toggled, this, [this](bool checked) {
        _config.resume_after_usage_limit = checked;
        save_config("Failed to save config value name=resume_after_usage_limit");
    });
    _usage_limit_max_wait = number_field(this, "usage_limit_max_wait_hours", 1, MAX_USAGE_LIMIT_WAIT_HOURS,
                                         _config.usage_limit_max_wait_hours);
    _usage_limit_max_wait->setSuffix(QStringLiteral("시간"));
    _usage_limit_max_wait->setToolTip(
        QStringLiteral("사용 한도가 이보다 늦게 풀리면 기다리지 않고 일괄 작업을 멈춥니다."));
    connect(_usage_limit_max_wait, &QSpinBox::valueChanged, this, [this](int hours) {
        _config.usage_limit_max_wait_hours = hours;
        save_config("Failed to save config value name=usage_limit_max_wait_hours");
    });
    auto* max_wait_label = new QLabel(QStringLiteral("사용 한도 최대 대기"), this);
    max_wait_label->setBuddy(_usage_limit_max_wait);
    auto* max_wait_row = side_by_side(this, {max_wait_label, _usage_limit_max_wait}, nullptr);
    static_cast<QHBoxLayout*>(max_wait_row->layout())->addStretch(1);
    add_advanced_row(
        form, QStringLiteral("일괄 작업"),
        one_above_another(this, {_pause_on_session_failure, _resume_after_usage_limit, max_wait_row}));
}

void SettingsGroup::set_settings_enabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             _interval_minutes, _max_wait, _retry_count, _headless, _new_chat, _fallback,
             _pause_on_session_failure, _resume_after_usage_limit, _usage_limit_max_wait}) {
        control->setEnabled(enabled);
    }
}

void SettingsGroup::set_path_selection_enabled(bool enabled) {
    for (PathRow& row : _paths) row.choose->setEnabled(enabled);
}

void SettingsGroup::set_browser_selection_enabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{_browser_type, _executable, _browse, _discover,
                                                            _fallback, _new_profile}) {
        control->setEnabled(enabled);
    }
}

bool SettingsGroup::shown_enabled(const QWidget* control) const {
    // The window is disabled as a whole while it shuts down; the control's own state is what counts.
    return control->isEnabledTo(window());
}

SettingsControlStates SettingsGroup::settings_states() const {
    return {shown_enabled(_interval_minutes), shown_enabled(_max_wait), shown_enabled(_retry_count),
            shown_enabled(_headless),         shown_enabled(_new_chat), shown_enabled(_fallback)};
}

PathSelectionStates SettingsGroup::path_selection_states() const {
    return {shown_enabled(_paths[0].choose), shown_enabled(_paths[1].choose), shown_enabled(_paths[2].choose),
            shown_enabled(_paths[3].choose), shown_enabled(_paths[4].choose)};
}

void SettingsGroup::save_config(const std::string& failure_line) {
    try {
        _config.save();
    } catch (const ConfigError& failure) {
        logging::exception(failure_line, failure);
    }
    emit configChanged();
}

void SettingsGroup::choose_folder(PathRow& row) {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString::fromUtf8(row.chooser_title),
                                                             text_of(_config.*row.key));
    if (chosen.isEmpty()) return;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(path_of(chosen), error).lexically_normal();
    if (!error) std::filesystem::create_directories(folder, error);
    if (error) {
        logging::error("[PATH_SELECTION] key=" + std::string(row.log_key) +
                       " path=" + paths::utf8_string(folder) + " result=FAILED reason=" + error.message());
        emit errorReported(QStringLiteral("폴더를 만들 수 없습니다: ") + text_of(folder));
        return;
    }
    _config.*row.key = folder;
    save_config("Failed to save config value name=" + std::string(row.config_key));
    row.field->setText(text_of(folder));
    row.field->setToolTip(text_of(folder));
    logging::info("[PATH_SELECTION] key=" + std::string(row.log_key) + " path=" + paths::utf8_string(folder) +
                  " result=APPLIED");
    if (row.key == &AppConfig::input_dir) emit inputFolderChanged();
}

void SettingsGroup::select_browser_type(int index) {
    _config.browser_type = _browser_type->itemData(index).toString().toStdString();
    _config.browser_executable_path.clear();
    _executable->clear();
    show_connection_mode();
    emit configChanged();
}

void SettingsGroup::show_connection_mode() {
    const bool own_chromium = _config.browser_type == "chromium";
    _connection_mode->setText(own_chromium ? QStringLiteral("Playwright 직접 실행 (Google 로그인 비권장)")
                                           : QStringLiteral("안전한 외부 실행 + CDP 연결"));
    _connection_mode->setToolTip(
        own_chromium
            ? QStringLiteral("Playwright Chromium fallback은 Google 로그인용으로 권장하지 않습니다.")
            : QStringLiteral(
                  "프로그램 전용 프로필로 브라우저를 직접 실행한 뒤 Playwright가 CDP로 연결합니다."));
}

void SettingsGroup::browse_executable() {
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("브라우저 실행 파일 선택"),
                                                        QString(), QString::fromUtf8(EXECUTABLE_FILTER));
    if (chosen.isEmpty()) return;
    _executable->setText(chosen);
    _config.browser_executable_path = chosen.toStdString();
    emit configChanged();
}

void SettingsGroup::discover_executable() {
    if (_config.browser_type == "chromium") {
        _config.browser_executable_path.clear();
        _executable->clear();
        emit configChanged();
        emit statusMessage(QStringLiteral("Playwright Chromium 자동 관리 사용"));
        return;
    }
    const auto found = discover_browser_executable(_config.browser_type);
    if (!found) {
        emit errorReported(QStringLiteral("BROWSER_NOT_FOUND: 설치된 브라우저를 찾지 못했습니다."));
        return;
    }
    _executable->setText(text_of(*found));
    _config.browser_executable_path = paths::utf8_string(*found);
    emit configChanged();
    emit statusMessage(QStringLiteral("브라우저 실행 파일 발견: ") + text_of(*found));
}

void SettingsGroup::create_login_profile() {
    if (_browser_running()) {
        emit errorReported(
            QStringLiteral("BROWSER_PROFILE_CONFLICT: 브라우저 실행 중에는 새 프로필을 만들 수 없습니다."));
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const std::filesystem::path folder =
        _config.browser_profile_dir / path_of(QString::fromStdString(_config.browser_type) + u'_' + stamp);
    std::error_code error;
    std::filesystem::create_directories(_config.browser_profile_dir, error);
    // The folder must be new: an existing one may be another profile in use.
    const bool created = !error && std::filesystem::create_directory(folder, error);
    if (!created) {
        emit errorReported(QStringLiteral("새 로그인 프로필 폴더를 만들 수 없습니다: ") + text_of(folder));
        return;
    }
    _config.browser_profile_dir = folder;
    row_of(&AppConfig::browser_profile_dir).field->setText(text_of(folder));
    row_of(&AppConfig::browser_profile_dir).field->setToolTip(text_of(folder));
    emit configChanged();
    emit statusMessage(QStringLiteral("새 로그인 프로필 생성: ") + text_of(folder));
}

SettingsGroup::PathRow& SettingsGroup::row_of(std::filesystem::path AppConfig::*key) {
    return *std::find_if(_paths.begin(), _paths.end(), [key](const PathRow& row) { return row.key == key; });
}

}  // namespace morvane::ui
