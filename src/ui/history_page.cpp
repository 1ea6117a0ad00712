/*
 * Shows the job history as a filterable table beside a preview of the current job's source and
 * result. The filter controls lead to apply_filter(), which hands the filter to the model and
 * reloads it while the page is visible; a hidden page reloads when it is shown. The model reports
 * the end of each load to on_loaded(), which updates the message and the column widths. Selection
 * changes drive both the preview and the redo button, and a redo leaves the page as a signal
 * carrying job ids.
 */
#include "ui/history_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/platform.h"
#include "ui/column_fit.h"
#include "ui/elided_label.h"
#include "ui/preview_pane.h"

namespace morvane::ui {
namespace {

constexpr HistoryStatus FILTERS[] = {HistoryStatus::All, HistoryStatus::Success, HistoryStatus::Failed,
                                     HistoryStatus::Stopped, HistoryStatus::Waiting};

/// Room around a thumbnail in its cell.
constexpr int THUMBNAIL_MARGIN = 6;

const ColumnFit HISTORY_COLUMNS{.fixed = {HistoryModel::THUMBNAIL},
                                .shrinkable = {HistoryModel::SOURCE_NAME, HistoryModel::CODE},
                                .max_width = 260,
                                .min_width = 110,
                                .last_column_share = 0};

}  // namespace

// Decides both whether the redo button is enabled and which selected jobs a click sends, so the
// two cannot disagree.
bool is_finished_job(const JobRecord& job) {
    return job.status == JobStatus::SUCCESS || job.status == JobStatus::FAILED ||
           job.status == JobStatus::STOPPED;
}

HistoryPage::HistoryPage(Database database, std::filesystem::path completed_dir, QWidget* parent)
    : QWidget(parent),
      _model(new HistoryModel(std::move(database), std::move(completed_dir), this)),
      _opener(&platform::open_with_default_application) {
    setObjectName("history_page");
    auto* layout = new QVBoxLayout(this);
    // Creates the redo button and the message label, which the handlers connected below use.
    layout->addWidget(build_filter_row());

    _splitter = new QSplitter(Qt::Horizontal, this);
    _splitter->setObjectName("history_splitter");
    _splitter->setChildrenCollapsible(false);
    _table = new QTableView(_splitter);
    _table->setObjectName("history_table");
    // Setting the model creates the selection model that the connections below need. Setting
    // another model later would replace it and leave them behind.
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setWordWrap(false);
    _table->setIconSize(HistoryModel::THUMBNAIL_BOX);
    _table->verticalHeader()->setVisible(false);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(HistoryModel::THUMBNAIL_BOX.height() + THUMBNAIL_MARGIN);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    _table->setColumnWidth(HistoryModel::THUMBNAIL,
                           HistoryModel::THUMBNAIL_BOX.width() + 2 * THUMBNAIL_MARGIN);
    // Only these may be cut off (with the whole text as tooltip); the others always fit.
    _table->setProperty("elided_columns", QVariantList{HistoryModel::SOURCE_NAME, HistoryModel::STATUS,
                                                       HistoryModel::CODE, HistoryModel::RESULT_NAME});
    _table->setMinimumHeight(180);
    _preview = new PreviewPane(_splitter);
    _preview->setObjectName("history_preview");
    _splitter->addWidget(_table);
    _splitter->addWidget(_preview);
    _splitter->setStretchFactor(0, 3);
    _splitter->setStretchFactor(1, 1);
    // The table's columns need the room; the pane shows its two images side by side.
    _splitter->setSizes({3 * PreviewPane::IMAGE_BOX.width(), PreviewPane::IMAGE_BOX.width()});
    layout->addWidget(_splitter, 1);

    connect(_model, &HistoryModel::loadFinished, this, &HistoryPage::on_loaded);
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryPage::on_selection_changed);
    // The current row can move without the selection changing, for example with Ctrl and an arrow
    // key, so both signals are needed.
    connect(_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryPage::on_selection_changed);
    connect(_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { open_result(index.row()); });
    // Sets the starting state: no preview and a disabled redo button.
    on_selection_changed();
}

QWidget* HistoryPage::build_filter_row() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("상태"), row);
    _status = new QComboBox(row);
    _status->setObjectName("history_status");
    // The filter travels as item data, so reading it back does not depend on an entry's label or
    // position.
    for (const HistoryStatus filter : FILTERS) _status->addItem(history_status_label(filter), int(filter));
    caption->setBuddy(_status);
    _search = new QLineEdit(row);
    _search->setObjectName("history_search");
    _search->setPlaceholderText(QStringLiteral("파일 이름으로 찾기"));
    _search->setClearButtonEnabled(true);
    _search->setMinimumWidth(_search->fontMetrics().horizontalAdvance(_search->placeholderText()) + 40);
    _message = new ElidedLabel({}, row);
    _message->setObjectName("history_message");
    _refresh = new QPushButton(QStringLiteral("새로고침"), row);
    _refresh->setObjectName("history_refresh");
    _redo = new QPushButton(QStringLiteral("다시 생성"), row);
    _redo->setObjectName("history_redo");
    _redo->setToolTip(QStringLiteral("선택한 사진의 결과를 보관하고 다음 일괄 작업에서 다시 생성합니다"));
    layout->addWidget(caption);
    layout->addWidget(_status);
    layout->addWidget(_search);
    layout->addWidget(_message, 1);
    layout->addWidget(_refresh);
    layout->addWidget(_redo);

    _search_delay = new QTimer(this);
    _search_delay->setSingleShot(true);
    _search_delay->setInterval(SEARCH_DELAY_MS);
    connect(_search_delay, &QTimer::timeout, this, &HistoryPage::apply_filter);
    // Each edit restarts the single-shot timer, so the database is searched once typing pauses,
    // not for every letter. qOverload<> picks the start() that takes no interval.
    connect(_search, &QLineEdit::textChanged, _search_delay, qOverload<>(&QTimer::start));
    // Connected after the box is filled, because adding the first entry already changes the
    // current index.
    connect(_status, &QComboBox::currentIndexChanged, this, &HistoryPage::apply_filter);
    connect(_refresh, &QPushButton::clicked, this, &HistoryPage::reload);
    connect(_redo, &QPushButton::clicked, this, [this] {
        std::vector<std::int64_t> ids;
        for (const JobRecord& job : selected_jobs()) {
            // A mixed selection is allowed: with one SUCCESS and one PENDING job, only the first
            // one's id is sent.
            if (is_finished_job(job)) ids.push_back(job.id);
        }
        if (!ids.empty()) emit redoRequested(ids);
    });
    return row;
}

// Both controls are changed with their signals blocked, so one apply_filter() at the end takes the
// two values together instead of a reload for the status and another after the search delay.
void HistoryPage::set_filter(HistoryStatus filter, const QString& search) {
    const QSignalBlocker status_quiet(_status);
    const QSignalBlocker search_quiet(_search);
    _status->setCurrentIndex(_status->findData(int(filter)));
    _search->setText(search);
    apply_filter();
}

void HistoryPage::apply_filter() {
    // A status change during typing already takes the current search text, so the waiting timer
    // would only repeat the same load.
    _search_delay->stop();
    const auto filter = static_cast<HistoryStatus>(_status->currentData().toInt());
    _model->set_filter({history_statuses(filter), _search->text().trimmed().toStdString()});
    // A page out of sight reads the database when it is shown.
    if (isVisible()) reload();
}

void HistoryPage::set_redo_allowed(bool allowed) {
    if (allowed == _redo_allowed) return;
    _redo_allowed = allowed;
    update_redo_button();
}

void HistoryPage::update_redo_button() {
    const std::vector<JobRecord> jobs = selected_jobs();
    // One finished job in the selection is enough; the click handler leaves out the others.
    _redo->setEnabled(_redo_allowed && std::any_of(jobs.begin(), jobs.end(), is_finished_job));
}

void HistoryPage::reload() {
    _model->reload();
}

// Does not reload: rows whose source was already looked up keep it until the next load from the
// start.
void HistoryPage::set_completed_dir(std::filesystem::path completed_dir) {
    _model->set_completed_dir(std::move(completed_dir));
}

void HistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What ran since the page was last in sight shows.
    reload();
}

void HistoryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_columns(*_table, HISTORY_COLUMNS);
}

void HistoryPage::on_loaded() {
    // After a failed load the rows read before it stay in the table, and the message replaces the
    // count.
    if (const auto& failure = _model->failure()) {
        show_message(QStringLiteral("작업 기록을 읽지 못했습니다: ") + *failure);
        return;
    }
    // The number is all jobs the filter takes, not the rows loaded: with 250 matches and one page
    // of 100, it says 250.
    show_message(QStringLiteral("작업 %1건").arg(_model->total()));
    // Runs after each page, as new rows can hold longer texts.
    fit_columns(*_table, HISTORY_COLUMNS);
}

void HistoryPage::show_message(const QString& text) {
    _message->set_text(text);
}

std::vector<JobRecord> HistoryPage::selected_jobs() const {
    std::vector<int> rows;
    for (const QModelIndex& index : _table->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model promises no order, so the rows are sorted to follow the table.
    std::sort(rows.begin(), rows.end());
    std::vector<JobRecord> jobs;
    // The records are copied, so the result stays valid when the model reloads.
    for (const int row : rows) jobs.push_back(_model->job(row));
    return jobs;
}

void HistoryPage::on_selection_changed() {
    update_redo_button();
    const QModelIndex current = _table->currentIndex();
    // The current row need not be selected: a Ctrl-click that deselects a row leaves it current.
    // The preview is emptied then.
    if (!current.isValid() || !_table->selectionModel()->isRowSelected(current.row(), {})) {
        _preview->show_files({}, {});
        return;
    }
    _preview->show_files(_model->source_file(current.row()), _model->result_file(current.row()));
}

void HistoryPage::open_result(int row) {
    // The model's accessors throw for a row outside the loaded ones, so the range is checked
    // first.
    if (row < 0 || row >= _model->rowCount()) return;
    const std::filesystem::path result = _model->result_file(row);
    if (result.empty()) {
        // Tells a recorded result whose file is gone from a job that never recorded one.
        show_message(_model->job(row).result_path
                         ? QStringLiteral("결과 파일이 없습니다 (옮겨졌거나 지워졌습니다)")
                         : QStringLiteral("이 사진에는 결과가 없습니다"));
        return;
    }
    if (_opener) _opener(result);
}

}  // namespace morvane::ui
