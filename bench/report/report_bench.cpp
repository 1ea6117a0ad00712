// Writes the report of a batch of ROWS photographs whose sources and results cycle through
// the files of two folders, and prints how long it took and how large the page is.
//   morvane_bench_report PHOTOS RESULTS ROWS OUT

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "path_text/path_text.h"
#include "report/batch_report.h"

namespace fs = std::filesystem;

namespace {

// Sorted because directory iteration has no fixed order; the pairing of photos and results with
// rows then stays the same from run to run. Subfolders are skipped, not searched.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PHOTOS RESULTS ROWS OUT\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const std::vector<fs::path> photos = files_in(path_text::from_utf8(argv[1]));
    const std::vector<fs::path> results = files_in(path_text::from_utf8(argv[2]));
    const int rows = std::stoi(argv[3]);
    // Both lists serve as divisors in the row loop's modulo, so an empty folder has to end the run
    // here.
    if (photos.empty() || results.empty() || rows <= 0) return 2;

    morvane::BatchReport report;
    report.started = QDateTime::currentDateTime();
    // Rows start 45 seconds apart and last 42, so with 10 rows the last one ends at 447 seconds
    // and the report at 450.
    report.ended = report.started.addSecs(rows * 45);
    report.settings = {QStringLiteral("사진 속 모든 인물의 얼굴을 바꿔 주세요."), 0, 1};
    for (int i = 0; i < rows; ++i) {
        // With 3 photos and 2 results, row 4 takes photo 1 and result 0.
        const fs::path& photo = photos[static_cast<std::size_t>(i) % photos.size()];
        morvane::BatchReportRow row;
        // Numbered by row rather than named after the photo, so names stay distinct when files
        // repeat: row 7 is IMG_0007.jpg.
        row.source_name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        row.source_path = photo;
        row.result_path = results[static_cast<std::size_t>(i) % results.size()];
        row.status = QStringLiteral("SUCCESS");
        row.attempts = 1;
        row.started = report.started.addSecs(i * 45);
        row.ended = row.started.addSecs(42);
        row.seconds = 42;
        report.rows.push_back(row);
    }
    // Only the writing is timed; listing the folders and building the rows are already done.
    const auto start = std::chrono::steady_clock::now();
    const morvane::ReportFiles files = morvane::write_batch_report(report, path_text::from_utf8(argv[4]));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The thumbnail figure is worked out as two per row, not counted from the output; sizes use
    // decimal units.
    std::printf("rows=%d thumbnails=%d ours_seconds=%.2f html_mb=%.2f csv_kb=%.1f\n", rows, 2 * rows, seconds,
                static_cast<double>(fs::file_size(files.html)) / 1e6,
                static_cast<double>(fs::file_size(files.csv)) / 1e3);
    return 0;
}
