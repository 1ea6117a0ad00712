#pragma once
// Every job of the database, newest first, loaded a page at a time as the view scrolls
// (keyset paging on the job id, so a page costs the same at the first row and the ten
// thousandth), filtered and searched by the database itself. Each row's source thumbnail
// is decoded away from the GUI thread and cached.

#include <QAbstractTableModel>
#include <QSize>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "database/database.h"
#include "models/models.h"

namespace morvane::ui {

class ImageLoader;

/// The history's status filter, as the page offers it.
enum class HistoryStatus { All, Success, Failed, Stopped, Waiting };

/// The label of `filter` ("전체", "성공", "실패", "중지", "대기").
QString history_status_label(HistoryStatus filter);
/// The job statuses `filter` takes (none for every status).
std::vector<JobStatus> history_statuses(HistoryStatus filter);

/// Where a job's photograph lies now: where its last move put it (`moved_to`), its recorded
/// path, else the completed folder under its name, each taken only when the file there has
/// the job's size (another photograph may have taken the name); empty when it is in none.
std::filesystem::path job_source_file(const JobRecord& job, const std::optional<std::string>& moved_to,
                                      const std::filesystem::path& completed_dir);
/// The job's result when the file is still there; empty otherwise.
std::filesystem::path job_result_file(const JobRecord& job);

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        THUMBNAIL,
        SOURCE_NAME,
        STATUS,
        CODE,
        ATTEMPTS,
        STARTED_AT,
        ENDED_AT,
        RESULT_NAME,
        COLUMNS
    };
    /// Jobs fetched at a time: several screens' worth.
    static constexpr int PAGE_SIZE = 100;
    /// The box a thumbnail is scaled into.
    static constexpr QSize THUMBNAIL_BOX{48, 48};

    HistoryModel(Database database, std::filesystem::path completed_dir, QObject* parent = nullptr);

    /// Takes `filter` for the next reload.
    void set_filter(JobFilter filter) { _filter = std::move(filter); }
    /// Reads the history again from the newest job (what changed since shows).
    void reload();
    /// Where a moved photograph is looked for.
    void set_completed_dir(std::filesystem::path completed_dir);

    const JobRecord& job(int row) const { return _rows.at(static_cast<std::size_t>(row)).job; }
    std::filesystem::path source_file(int row) const;
    std::filesystem::path result_file(int row) const { return job_result_file(job(row)); }
    /// How many jobs the filter takes in all (the rows loaded so far may be fewer).
    std::int64_t total() const { return _total; }
    /// Why the database could not be read, after a failed load.
    const std::optional<QString>& failure() const { return _failure; }
    ImageLoader& thumbnails() const { return *_thumbnails; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

  signals:
    /// A load ended: `failure()` tells whether it failed.
    void loadFinished();

  private:
    struct Row {
        JobRecord job;
        std::optional<std::string> moved_to;
        /// Resolved when the row is first drawn: files are looked up for visible rows only.
        mutable std::optional<std::filesystem::path> source;
        mutable QString thumbnail_key;
    };

    QString display_text(const Row& row, int column) const;
    QVariant thumbnail(const Row& row) const;
    const std::filesystem::path& resolved_source(const Row& row) const;
    void on_thumbnail_loaded(const QString& key);
    /// Where each job of `page` was last moved, for the jobs that were.
    std::map<std::int64_t, std::string> source_moves(const std::vector<JobRecord>& page) const;

    Database _database;
    std::filesystem::path _completed_dir;
    JobFilter _filter;
    std::vector<Row> _rows;
    std::int64_t _total = 0;
    bool _exhausted = true;
    std::optional<QString> _failure;
    ImageLoader* _thumbnails = nullptr;
};

}  // namespace morvane::ui
