#pragma once
// Writes batch reports on a thread of its own, so thumbnails of a few hundred photographs
// never hold up the window; the outcome comes back on the writer's thread and is logged.

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <filesystem>

#include "report/batch_report.h"

namespace morvane {

class BatchReportWriter : public QObject {
    Q_OBJECT

  public:
    explicit BatchReportWriter(QObject* parent = nullptr);
    /// Waits for a report still being written.
    ~BatchReportWriter() override;

    /// Starts writing `report` into `reports_dir`; reports are written one after another.
    void write(BatchReport report, std::filesystem::path reports_dir);
    /// Whether a report is being written.
    bool busy() const { return _pending > 0; }

  signals:
    /// The report's page (the CSV lies beside it).
    void written(const QString& html_path);
    void failed(const QString& message);

  private:
    QThreadPool _pool;
    int _pending = 0;
};

}  // namespace morvane
