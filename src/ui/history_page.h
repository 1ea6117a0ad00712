#pragma once
// The "작업 기록" page: every job of the database, newest first, filtered by status and
// searched by name, with the selected row's photograph and result beside the table.
// A double click opens the result with the system's viewer.

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "database/database.h"
#include "ui/history_model.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;

namespace morvane::ui {

class ElidedLabel;
class PreviewPane;

class HistoryPage : public QWidget {
    Q_OBJECT

  public:
    using Opener = std::function<bool(const std::filesystem::path&)>;
    /// How long typing pauses before the search runs.
    static constexpr int SEARCH_DELAY_MS = 250;

    HistoryPage(Database database, std::filesystem::path completed_dir, QWidget* parent = nullptr);

    /// Reads the history again, keeping the filter and the search.
    void reload();
    void set_completed_dir(std::filesystem::path completed_dir);
    /// Replaces how a double-clicked result is opened (the system's viewer by default).
    void set_opener(Opener opener) { _opener = std::move(opener); }
    /// Shows the jobs of `filter` whose names contain `search` at once.
    void set_filter(HistoryStatus filter, const QString& search = {});

    HistoryModel& model() const { return *_model; }
    QTableView* table() const { return _table; }
    PreviewPane* preview() const { return _preview; }
    /// Whether "다시 생성" may run now (no photograph running, no batch).
    void set_redo_allowed(bool allowed);
    /// The selected rows' jobs, newest first.
    std::vector<JobRecord> selected_jobs() const;

  signals:
    /// "다시 생성" on the selected finished jobs.
    void redoRequested(const std::vector<std::int64_t>& job_ids);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* build_filter_row();
    void apply_filter();
    void on_loaded();
    void on_selection_changed();
    void update_redo_button();
    void open_result(int row);
    void show_message(const QString& text);

    HistoryModel* _model = nullptr;
    QComboBox* _status = nullptr;
    QLineEdit* _search = nullptr;
    QPushButton* _refresh = nullptr;
    QPushButton* _redo = nullptr;
    ElidedLabel* _message = nullptr;
    QTableView* _table = nullptr;
    PreviewPane* _preview = nullptr;
    QSplitter* _splitter = nullptr;
    QTimer* _search_delay = nullptr;
    Opener _opener;
    bool _redo_allowed = true;
};

/// Whether "다시 생성" can take `job`: its last attempt is over.
bool is_finished_job(const JobRecord& job);

}  // namespace morvane::ui
