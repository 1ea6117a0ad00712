// The "작업 기록" page over a database, through the real model and view: how long from
// building the page until its table has painted its first screen of rows.
//   morvane_bench_history prepare DB          creates the schema where missing
//   morvane_bench_history measure DB COMPLETED [SEARCH [STATUS]]
// measure prints: rows_loaded=... rows_on_screen=... first_screen_ms=...

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/database.h"
#include "path_text/path_text.h"
#include "ui/history_page.h"

namespace {

using morvane::ui::HistoryPage;
using morvane::ui::HistoryStatus;

/// Notes the first paint of the table's rows.
class PaintWatch : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

HistoryStatus status_named(const std::string& name) {
    if (name == "success") return HistoryStatus::Success;
    if (name == "failed") return HistoryStatus::Failed;
    if (name == "stopped") return HistoryStatus::Stopped;
    if (name == "waiting") return HistoryStatus::Waiting;
    return HistoryStatus::All;
}

/// Qt's first window, fonts and style cost the same for any page: paid before the clock runs.
void warm_up() {
    QTableView view;
    view.resize(200, 100);
    view.show();
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) {
        morvane::Database(path_text::from_utf8(argv[2])).initialize();
        return 0;
    }
    if (argc < 4 || std::strcmp(argv[1], "measure") != 0) {
        std::fprintf(stderr, "usage: %s prepare DB | measure DB COMPLETED [SEARCH [STATUS]]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    warm_up();
    const QString search = argc >= 5 ? QString::fromUtf8(argv[4]) : QString();
    const HistoryStatus status = status_named(argc >= 6 ? argv[5] : "");

    QElapsedTimer clock;
    clock.start();
    HistoryPage page(morvane::Database(path_text::from_utf8(argv[2])), path_text::from_utf8(argv[3]));
    PaintWatch watch;
    page.table()->viewport()->installEventFilter(&watch);
    if (!search.isEmpty() || status != HistoryStatus::All) page.set_filter(status, search);
    page.resize(1280, 700);
    page.show();
    while (!watch.painted || page.model().rowCount() == 0) {
        if (clock.elapsed() > 60000) {
            std::fprintf(stderr, "the page showed no rows within a minute\n");
            return 1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double milliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const int last_row = page.table()->rowAt(page.table()->viewport()->height() - 1);
    const int on_screen = last_row < 0 ? page.model().rowCount() : last_row + 1;
    std::printf("rows_loaded=%d rows_on_screen=%d first_screen_ms=%.1f\n", page.model().rowCount(), on_screen,
                milliseconds);
    return 0;
}
