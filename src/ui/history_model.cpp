/*
 * Feeds a table view with job records from the database, a page at a time. reload() empties the
 * rows, counts the matching jobs and fetches the first page; fetchMore() then continues after the
 * last loaded id. Files are looked up only once a row's thumbnail, its tooltip or its source is
 * asked for, and a finished thumbnail comes back by signal to repaint its cell. A database error
 * is kept in _failure and stops paging until the next reload().
 */
#include "ui/history_model.h"

#include <QFileInfo>
#include <system_error>
#include <utility>

#include "error_detector/error_codes.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "ui/image_loader.h"
#include "worker/redo_jobs.h"

namespace morvane::ui {
namespace {

namespace fs = std::filesystem;

constexpr int THUMBNAIL_THREADS = 2;
constexpr int THUMBNAIL_CACHE_KILOBYTES = 16 * 1024;

QString text_of(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

QString file_name_of(const std::optional<std::string>& path) {
    if (!path || path->empty()) return {};
    return path_text::to_qstring(path_text::from_utf8(*path).filename());
}

/// The code with its Korean summary, as one line.
QString code_text(const JobRecord& job) {
    if (!job.error_code || job.error_code->empty()) return {};
    QString text = QString::fromStdString(*job.error_code);
    // A code without a known summary is shown alone.
    if (const auto summary = korean_code_summary(*job.error_code)) {
        text += QStringLiteral(" · ") +
                QString::fromUtf8(summary->data(), static_cast<qsizetype>(summary->size()));
    }
    return text;
}

/// When the job's last attempt ended: its success, or its last change once it failed or stopped.
QString ended_text(const JobRecord& job) {
    switch (job.status) {
        case JobStatus::SUCCESS:
            // A success without a completion time falls back to its last change.
            return local_time_text(text_of(job.completed_at ? job.completed_at : job.updated_at));
        case JobStatus::FAILED:
        case JobStatus::STOPPED:
            return local_time_text(text_of(job.updated_at));
        default:
            return {};
    }
}

// Looks only at the file's type and size and does not read its contents. A missing file, a folder
// or a file of another size does not count.
bool holds_job_file(const fs::path& path, const JobRecord& job) {
    const QFileInfo info(path_text::to_qstring(path));
    return info.isFile() && info.size() == job.source_size;
}

}  // namespace

QString history_status_label(HistoryStatus filter) {
    switch (filter) {
        case HistoryStatus::All:
            return QStringLiteral("전체");
        case HistoryStatus::Success:
            return QStringLiteral("성공");
        case HistoryStatus::Failed:
            return QStringLiteral("실패");
        case HistoryStatus::Stopped:
            return QStringLiteral("중지");
        case HistoryStatus::Waiting:
            return QStringLiteral("대기");
    }
    // The switch has no default, so a compiler can warn when a new filter lacks a label.
    return {};
}

std::vector<JobStatus> history_statuses(HistoryStatus filter) {
    switch (filter) {
        case HistoryStatus::All:
            // An empty list means no restriction by status, not that nothing matches.
            return {};
        case HistoryStatus::Success:
            return {JobStatus::SUCCESS};
        case HistoryStatus::Failed:
            return {JobStatus::FAILED};
        case HistoryStatus::Stopped:
            return {JobStatus::STOPPED};
        case HistoryStatus::Waiting:
            return {JobStatus::PENDING, JobStatus::RETRY_WAIT};
    }
    return {};
}

// Tries the places in order and returns the first that passes the size test. For a job of 2000
// bytes whose moved_to file has 1800 and whose recorded path is gone, a file of 2000 bytes under
// its name in completed_dir is returned.
fs::path job_source_file(const JobRecord& job, const std::optional<std::string>& moved_to,
                         const fs::path& completed_dir) {
    if (moved_to) {
        const fs::path moved = path_text::from_utf8(*moved_to);
        if (holds_job_file(moved, job)) return moved;
    }
    const fs::path recorded = path_text::from_utf8(job.source_path);
    if (holds_job_file(recorded, job)) return recorded;
    if (completed_dir.empty() || job.source_name.empty()) return {};
    const fs::path moved = completed_dir / path_text::from_utf8(job.source_name);
    if (holds_job_file(moved, job)) return moved;
    return {};
}

fs::path job_result_file(const JobRecord& job) {
    if (!job.result_path || job.result_path->empty()) return {};
    const fs::path result = path_text::from_utf8(*job.result_path);
    // With an error_code the check does not throw on a file system error; such a path counts as
    // missing.
    std::error_code error;
    return fs::is_regular_file(result, error) ? result : fs::path();
}

HistoryModel::HistoryModel(Database database, fs::path completed_dir, QObject* parent)
    : QAbstractTableModel(parent),
      _database(std::move(database)),
      _completed_dir(std::move(completed_dir)),
      _thumbnails(new ImageLoader(THUMBNAIL_BOX, THUMBNAIL_THREADS, THUMBNAIL_CACHE_KILOBYTES, this)) {
    connect(_thumbnails, &ImageLoader::loaded, this, &HistoryModel::on_thumbnail_loaded);
}

// Rows that have already looked up their source keep that answer until reload() builds them anew.
void HistoryModel::set_completed_dir(fs::path completed_dir) {
    _completed_dir = std::move(completed_dir);
}

void HistoryModel::reload() {
    beginResetModel();
    _rows.clear();
    _total = 0;
    // Stays true until the count succeeds, so nothing can be fetched during the reset or after a
    // failed count.
    _exhausted = true;
    _failure.reset();
    // Requests still waiting belong to the rows just cleared.
    _thumbnails->drop_pending();
    try {
        _total = _database.count_jobs(_filter);
        _exhausted = _total == 0;
    } catch (const DatabaseError& failure) {
        _failure = QString::fromUtf8(failure.what());
    }
    endResetModel();
    // The first page is there at once, whether or not a view asks for it.
    if (canFetchMore()) {
        fetchMore();
    } else {
        emit loadFinished();
    }
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    // The table is flat, so a valid parent has nothing to fetch. After a failure a scrolling view
    // would otherwise repeat the failing query.
    return !parent.isValid() && !_exhausted && !_failure;
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    std::vector<JobRecord> page;
    try {
        // The last loaded id marks where the next page starts, and no id means the newest job.
        // Jobs added meanwhile therefore do not shift the pages or repeat rows.
        page = _database.list_jobs_page(
            {_filter, _rows.empty() ? std::nullopt : std::optional(_rows.back().job.id), PAGE_SIZE});
    } catch (const DatabaseError& failure) {
        _failure = QString::fromUtf8(failure.what());
        emit loadFinished();
        return;
    }
    // A short page is the last one: 250 jobs come as 100, 100 and 50. With exactly 200, a third,
    // empty page ends the loading.
    _exhausted = static_cast<int>(page.size()) < PAGE_SIZE;
    if (!page.empty()) {
        // One query serves the whole page. It has to run before the loop below moves the records
        // out of it.
        const std::map<std::int64_t, std::string> moves = source_moves(page);
        const int first = rowCount();
        // The last row is inclusive: 50 jobs after 100 loaded ones are rows 100 to 149. An empty
        // page would give a last row before the first, hence the check above.
        beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
        for (JobRecord& job : page) {
            const auto moved = moves.find(job.id);
            std::optional<std::string> moved_to;
            if (moved != moves.end()) moved_to = moved->second;
            // The source starts unset, which means not looked up yet; an empty path means looked
            // up and not found.
            _rows.push_back({std::move(job), std::move(moved_to), std::nullopt, {}});
        }
        endInsertRows();
    }
    emit loadFinished();
}

// A failed query is logged and gives an empty map, so the page still loads and its sources are
// searched for without a recorded move.
std::map<std::int64_t, std::string> HistoryModel::source_moves(const std::vector<JobRecord>& page) const {
    std::vector<std::int64_t> ids;
    ids.reserve(page.size());
    for (const JobRecord& job : page) ids.push_back(job.id);
    try {
        return _database.latest_event_messages(ids, SOURCE_MOVED_EVENT);
    } catch (const DatabaseError& failure) {
        // Only the thumbnails of photographs moved under another name miss it.
        logging::warning(std::string("History: where photographs were moved could not be read: ") +
                         failure.what());
        return {};
    }
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case THUMBNAIL:
            return QStringLiteral("사진");
        case SOURCE_NAME:
            return QStringLiteral("원본 파일명");
        case STATUS:
            return QStringLiteral("상태");
        case CODE:
            return QStringLiteral("코드");
        case ATTEMPTS:
            return QStringLiteral("시도 횟수");
        case STARTED_AT:
            return QStringLiteral("처리 시작 시간");
        case ENDED_AT:
            return QStringLiteral("종료 시간");
        case RESULT_NAME:
            return QStringLiteral("결과 파일명");
        default:
            return {};
    }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // A cell too narrow for its text shows it cut off; the tooltip has it whole.
            if (index.column() == THUMBNAIL) {
                // The thumbnail column has a tooltip only when no source file was found.
                return role == Qt::ToolTipRole && resolved_source(row).empty()
                           ? QVariant(QStringLiteral("원본 사진이 없습니다"))
                           : QVariant();
            }
            return display_text(row, index.column());
        case Qt::DecorationRole:
            return index.column() == THUMBNAIL ? thumbnail(row) : QVariant();
        case Qt::TextAlignmentRole:
            if (index.column() == ATTEMPTS || index.column() == THUMBNAIL) return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QString HistoryModel::display_text(const Row& row, int column) const {
    const JobRecord& job = row.job;
    switch (column) {
        case SOURCE_NAME:
            return QString::fromStdString(job.source_name);
        case STATUS:
            return QString::fromUtf8(to_string(job.status).data(),
                                     static_cast<qsizetype>(to_string(job.status).size()));
        case CODE:
            return code_text(job);
        case ATTEMPTS:
            return QString::number(job.attempt_count);
        case STARTED_AT:
            return local_time_text(text_of(job.started_at));
        case ENDED_AT:
            return ended_text(job);
        case RESULT_NAME:
            return file_name_of(job.result_path);
        default:
            return {};
    }
}

// Looks the file up once per row and keeps the answer, even an empty one, so repeated painting
// does not go back to the disk. The members are mutable because data() is const. A file that
// appears later is noticed after the next reload().
const fs::path& HistoryModel::resolved_source(const Row& row) const {
    if (!row.source) {
        row.source = job_source_file(row.job, row.moved_to, _completed_dir);
        row.thumbnail_key = ImageLoader::key_of(*row.source);
    }
    return *row.source;
}

fs::path HistoryModel::source_file(int row) const {
    // at() throws for a row that is not loaded.
    return resolved_source(_rows.at(static_cast<std::size_t>(row)));
}

QVariant HistoryModel::thumbnail(const Row& row) const {
    const fs::path& source = resolved_source(row);
    if (row.thumbnail_key.isEmpty()) return {};
    if (const QImage* image = _thumbnails->cached(row.thumbnail_key)) {
        // A null image in the cache leaves the cell empty without another request.
        return image->isNull() ? QVariant() : QVariant(*image);
    }
    // The cell stays empty for now; on_thumbnail_loaded() makes the view ask again, and the cache
    // then answers.
    _thumbnails->request(row.thumbnail_key, source);
    return {};
}

void HistoryModel::on_thumbnail_loaded(const QString& key) {
    // Only the rows drawn so far have keys; a view repaints the visible ones among them.
    for (std::size_t row = 0; row < _rows.size(); ++row) {
        // The search goes on after a match, since several jobs can share one source file and so
        // one key.
        if (_rows[row].thumbnail_key == key) {
            const QModelIndex cell = index(static_cast<int>(row), THUMBNAIL);
            emit dataChanged(cell, cell, {Qt::DecorationRole});
        }
    }
}

}  // namespace morvane::ui
