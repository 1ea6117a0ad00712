#include "report/report_writer.h"

#include <QMetaObject>

#include "logger/logger.h"
#include "path_text/path_text.h"

namespace morvane {

BatchReportWriter::BatchReportWriter(QObject* parent) : QObject(parent) {
    _pool.setMaxThreadCount(1);
}

BatchReportWriter::~BatchReportWriter() {
    _pool.waitForDone();
}

void BatchReportWriter::write(BatchReport report, std::filesystem::path reports_dir) {
    ++_pending;
    _pool.start([this, report = std::move(report), reports_dir = std::move(reports_dir)] {
        // The destructor waits for this task, so `this` outlives it; the outcome is queued
        // to the writer's own thread.
        try {
            const QString page = path_text::to_qstring(write_batch_report(report, reports_dir).html);
            QMetaObject::invokeMethod(
                this,
                [this, page] {
                    --_pending;
                    logging::info("[BATCH_REPORT] path=" + page.toStdString() + " result=WRITTEN");
                    emit written(page);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            QMetaObject::invokeMethod(
                this,
                [this, message] {
                    --_pending;
                    // The daily log keeps it whoever shows the failure, the window or --batch.
                    logging::error("[BATCH_REPORT] result=FAILED reason=" + message.toStdString());
                    emit failed(message);
                },
                Qt::QueuedConnection);
        }
    });
}

}  // namespace morvane
