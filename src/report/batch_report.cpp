/*
 * Turns the rows of an ended batch into totals, a CSV table and an HTML page, and finds the newest
 * page again. write_batch_report drives the work: it makes the thumbnails, creates the folder,
 * picks a stem free for both files, then writes the table and, last, the page. report_csv and
 * report_html only build bytes from their arguments, so they can be called without touching the
 * disk. A folder or file that cannot be written ends in ReportWriteError, while a picture that
 * cannot be decoded only leaves a dash in its cell. latest_report depends on the name that
 * free_stem gives.
 */
#include "report/batch_report.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "error_detector/error_codes.h"
#include "models/models.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr int THUMBNAIL_QUALITY = 75;

QString time_text(const QDateTime& moment) {
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : QString();
}

// QString::number ignores the locale, so the decimal mark is a point and cannot split a CSV field:
// 12.34 gives "12.3", and a negative value "0.0".
QString seconds_text(double seconds) {
    return QString::number(std::max(0.0, seconds), 'f', 1);
}

/// One CSV field: quoted when it holds a separator, a quote or a line break; a text that a
/// spreadsheet would run as a formula (=, +, -, @ first) is kept as text by a leading quote.
QString csv_field(QString value, bool is_text) {
    // Comes before the quoting below, so that the added mark ends up inside the quotes: =A1,B1
    // becomes '=A1,B1 and then "'=A1,B1". A leading tab or carriage return is treated like a
    // formula sign.
    if (is_text && !value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front())) {
        value.prepend(QLatin1Char('\''));
    }
    if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
        value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, since the outer ones must stay
        // single: a"b becomes "a""b".
        value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

// Escapes <, >, & and the double quote, which covers element text and attributes in double quotes,
// but not attributes in single quotes.
QString html(const QString& text) {
    return text.toHtmlEscaped();
}

/// A thumbnail embedded in the page, linking to its full-size file.
template <typename Link>
QString image_cell(const QByteArray& jpeg, const QString& alt, const fs::path& full_size, const Link& link) {
    // Without a thumbnail the cell holds a bare dash, and `full_size` is not linked even if that
    // file exists.
    if (jpeg.isEmpty()) return QStringLiteral("<td class=\"thumb\">-</td>");
    // `alt` comes in as plain text and is escaped here; `link` receives finished HTML and must not
    // escape it again.
    const QString image = QStringLiteral("<img alt=\"") + html(alt) +
                          QStringLiteral("\" src=\"data:image/jpeg;base64,") +
                          QString::fromLatin1(jpeg.toBase64()) + QStringLiteral("\">");
    return QStringLiteral("<td class=\"thumb\">") + link(full_size, image) + QStringLiteral("</td>");
}

void write_whole(const fs::path& path, const QByteArray& bytes) {
    QSaveFile file(path_text::to_qstring(path));
    // QSaveFile writes to a temporary file that commit() renames to `path`, so a failure before
    // that leaves an earlier file there as it was. The written size is compared because write()
    // can return -1 or fewer bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw ReportWriteError("cannot write the batch report " + path_text::to_utf8(path) + ": " +
                               file.errorString().toStdString());
    }
}

/// batch_YYYYMMDD_HHMMSS, with "_2", "_3" when a report of that second is already there.
fs::path free_stem(const fs::path& folder, const QDateTime& ended) {
    const QString base =
        QStringLiteral("batch_") + ended.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString stem = base;
    for (int n = 2;; ++n) {
        std::error_code error;
        const fs::path candidate = folder / path_text::from_qstring(stem);
        // Both names must be free so that page and table share one stem: a lone .csv already moves
        // the next report on to "_2". A check that fails reports false without throwing, counts as
        // free and so ends the loop.
        if (!fs::exists(fs::path(candidate).concat(".html"), error) &&
            !fs::exists(fs::path(candidate).concat(".csv"), error)) {
            return candidate;
        }
        stem = base + QStringLiteral("_%1").arg(n);
    }
}

}  // namespace

// Each row raises exactly one of the four counters, so together they equal `total`. A STOPPED row
// whose code is a refusal must be tested before plain STOPPED, or it would not count as failed; an
// unknown status falls to `not_run`. Two successes of 10 and 20 seconds, a refusal and a PENDING
// row give total 4, success 2, failed 1, not_run 1 and a mean of 15.
BatchReportTotals report_totals(const BatchReport& report) {
    BatchReportTotals totals;
    double success_seconds = 0;
    for (const BatchReportRow& row : report.rows) {
        ++totals.total;
        if (row.status == QLatin1String("SUCCESS")) {
            ++totals.success;
            success_seconds += row.seconds;
        } else if (row.status == QLatin1String("FAILED") ||
                   (row.status == QLatin1String("STOPPED") && is_refusal(row.code.toStdString()))) {
            ++totals.failed;
        } else if (row.status == QLatin1String("STOPPED")) {
            ++totals.stopped;
        } else {
            ++totals.not_run;
        }
    }
    if (report.started.isValid() && report.ended.isValid()) {
        // The span from start to end, not the sum of the rows: 90500 ms gives 90.5. A clock set
        // back during the batch would make it negative, hence the floor of 0.
        totals.elapsed_seconds = std::max<qint64>(0, report.started.msecsTo(report.ended)) / 1000.0;
    }
    // Without a success the optional stays empty, which the page shows as a dash instead of a
    // misleading 0.
    if (totals.success > 0) totals.mean_success_seconds = success_seconds / totals.success;
    return totals;
}

QString prompt_first_line(const QString& prompt) {
    for (const QString& line : prompt.split(QLatin1Char('\n'))) {
        // Trimming also drops the carriage return that a CRLF text keeps after the split.
        if (!line.trimmed().isEmpty()) return line.trimmed();
    }
    return {};
}

QByteArray thumbnail_jpeg(const fs::path& image, int max_side) {
    QImageReader reader(path_text::to_qstring(image));
    reader.setAutoTransform(true);
    // This is the stored size, before the orientation is applied. As the bounding box is square, a
    // later swap of width and height still fits: 4000x3000 is decoded at 160x120 and may end as
    // 120x160.
    const QSize size = reader.size();
    // Decode at the thumbnail's size where the format can (JPEG does), not the full photograph.
    if (size.isValid() && (size.width() > max_side || size.height() > max_side)) {
        reader.setScaledSize(size.scaled(max_side, max_side, Qt::KeepAspectRatio));
    }
    QImage picture = reader.read();
    if (picture.isNull()) return {};
    // Still needed when the size was not known beforehand, as the picture was then decoded in
    // full.
    if (picture.width() > max_side || picture.height() > max_side) {
        picture = picture.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no transparency: flatten onto white rather than black.
    if (picture.hasAlphaChannel()) {
        QImage flat(picture.size(), QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it is filled before anything is painted on
        // it.
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
        painter.end();
        picture = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding returns the same empty bytes as an unreadable file, so callers have one
    // case to handle.
    if (!picture.save(&buffer, "JPEG", THUMBNAIL_QUALITY)) return {};
    return bytes;
}

QByteArray report_csv(const BatchReport& report) {
    QStringList lines;
    lines << QStringLiteral("file,status,code,summary,attempts,started,ended,seconds,result,prompt_file");
    for (const BatchReportRow& row : report.rows) {
        // The values must keep the order of the header line. Numbers and times skip csv_field
        // because their formats hold no comma, quote or line break.
        lines << QStringList{csv_field(row.source_name, true),
                             csv_field(row.status, true),
                             csv_field(row.code, true),
                             csv_field(row.summary, true),
                             QString::number(row.attempts),
                             time_text(row.started),
                             time_text(row.ended),
                             seconds_text(row.seconds),
                             csv_field(path_text::to_qstring(row.result_path.filename()), true),
                             csv_field(row.prompt_file, true)}
                     .join(QLatin1Char(','));
    }
    // The byte-order mark lets spreadsheets recognise UTF-8, which the Korean summaries need.
    // join() puts breaks only between lines, so the last line gets its own.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QString relative_link(const fs::path& target, const fs::path& page_dir) {
    // Works on the text of the paths alone, so `target` need not exist. From /data/reports,
    // /data/out/a 1.jpg becomes ../out/a%201.jpg.
    const fs::path relative = target.lexically_normal().lexically_relative(page_dir.lexically_normal());
    if (relative.empty() || target.root_name() != page_dir.root_name()) {
        return QString::fromLatin1(QUrl::fromLocalFile(path_text::to_qstring(target)).toEncoded());
    }
    QStringList parts;
    for (const fs::path& part : relative) {
        // Encoding part by part keeps the slashes between them, while a # or ? inside a name
        // cannot cut the address short.
        parts << QString::fromLatin1(QUrl::toPercentEncoding(path_text::to_qstring(part)));
    }
    return parts.join(QLatin1Char('/'));
}

QByteArray report_html(const BatchReport& report, const std::vector<RowThumbnails>& thumbnails,
                       const fs::path& page_dir) {
    const BatchReportTotals totals = report_totals(report);
    QString page;
    page += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>Morvane 일괄 작업 "
        "보고서</title>\n"
        "<style>body{font-family:sans-serif;margin:1.5em;color:#222}"
        "table{border-collapse:collapse;width:100%}"
        "td,th{border:1px solid #ccc;padding:4px 8px;vertical-align:middle;text-align:left}"
        "th{background:#f2f2f2}td.thumb img{max-width:160px;max-height:160px;display:block}"
        "th,td.status,td.attempts,td.times,td.seconds{white-space:nowrap}"
        "td.file{min-width:9em;overflow-wrap:anywhere}td.summary{min-width:14em;overflow-wrap:anywhere}"
        "span.code{font-size:smaller;font-family:monospace}td.attempts,td.seconds{text-align:right}"
        "tr.SUCCESS td.status{color:#176117}tr.FAILED td.status,tr.STOPPED td.status{color:#a01818}"
        "tr.FAILED,tr.STOPPED{background:#fdf3f3}"
        "dl{display:grid;grid-template-columns:max-content auto;gap:2px 12px}dt{font-weight:bold}dd{margin:0}"
        "@page{size:A4 landscape;margin:12mm}"
        "@media print{body{margin:0;font-size:9pt}a{color:inherit;text-decoration:none}"
        "thead{display:table-header-group}tr{break-inside:avoid}"
        "td.thumb img{max-width:110px;max-height:110px}"
        "tr.FAILED,tr.STOPPED,th{-webkit-print-color-adjust:exact;print-color-adjust:exact}}</style>\n"
        "</head><body>\n<h1>일괄 작업 보고서</h1>\n<dl>\n");
    // `value` is plain text and is escaped here, whereas `cell` below inserts its HTML as given,
    // so its callers must escape first.
    const auto fact = [&](const char* label, const char* key, const QString& value) {
        page += QStringLiteral("<dt>") + QString::fromUtf8(label) + QStringLiteral("</dt><dd class=\"") +
                QString::fromUtf8(key) + QStringLiteral("\">") + html(value) + QStringLiteral("</dd>\n");
    };
    fact("시작", "started", time_text(report.started));
    fact("종료", "ended", time_text(report.ended));
    fact("걸린 시간", "elapsed", format_elapsed(totals.elapsed_seconds));
    fact("사용 한도 대기", "usage_limit_waits",
         report.usage_limit_waits == 0 ? QStringLiteral("없음")
                                       : QString::number(report.usage_limit_waits) + QStringLiteral("회, ") +
                                             format_elapsed(report.usage_limit_wait_seconds));
    fact("전체", "total", QString::number(totals.total));
    fact("성공", "success", QString::number(totals.success));
    fact("실패", "failed", QString::number(totals.failed));
    fact("중지", "stopped", QString::number(totals.stopped));
    fact("미실행", "not_run", QString::number(totals.not_run));
    fact("성공 1장 평균(초)", "mean",
         totals.mean_success_seconds ? seconds_text(*totals.mean_success_seconds) : QStringLiteral("-"));
    fact("명령문 첫 줄", "prompt", report.settings.prompt_first_line);
    fact("작업 간격(초)", "interval", QString::number(report.settings.interval_seconds));
    fact("재시도 횟수", "retries", QString::number(report.settings.retry_count));
    page += QStringLiteral(
        "</dl>\n<table>\n<thead><tr><th>원본</th><th>결과</th><th>파일</th><th>상태</th><th>오류</th>"
        "<th>시도</th><th>시작 · 종료</th><th>초</th></tr></thead>\n<tbody>\n");
    const auto link = [&](const fs::path& target, const QString& inner) {
        // An empty target, such as the result of a failed photograph, leaves `inner` without a
        // link.
        if (target.empty()) return inner;
        return QStringLiteral("<a href=\"") + html(relative_link(target, page_dir)) + QStringLiteral("\">") +
               inner + QStringLiteral("</a>");
    };
    const auto cell = [](const char* css_class, const QString& inner) {
        return QStringLiteral("<td class=\"") + QString::fromLatin1(css_class) + QStringLiteral("\">") +
               inner + QStringLiteral("</td>");
    };
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const BatchReportRow& row = report.rows[i];
        // A list shorter than the rows is accepted: the missing entries become dashes instead of a
        // read past the end.
        const RowThumbnails shown = i < thumbnails.size() ? thumbnails[i] : RowThumbnails{};
        QString summary;
        if (!row.code.isEmpty())
            summary +=
                QStringLiteral("<span class=\"code\">") + html(row.code) + QStringLiteral("</span><br>");
        summary += html(row.summary);
        if (!row.diagnostic_dir.empty()) {
            summary +=
                QStringLiteral("<br>") +
                link(row.diagnostic_dir, QStringLiteral("오류 자료: ") +
                                             html(path_text::to_qstring(row.diagnostic_dir.filename())));
        }
        // The status doubles as the CSS class, so its spelling must match the tr.SUCCESS,
        // tr.FAILED and tr.STOPPED rules in the style block.
        page += QStringLiteral("<tr class=\"") + html(row.status) + QStringLiteral("\">");
        page += image_cell(shown.before, QStringLiteral("원본 ") + row.source_name, row.source_path, link);
        page += image_cell(shown.after, QStringLiteral("결과 ") + row.source_name, row.result_path, link);
        QString file = html(row.source_name);
        if (!row.prompt_file.isEmpty()) {
            // The photograph's own instruction, whole in the tooltip.
            file += QStringLiteral("<br><span class=\"prompt\" title=\"") + html(row.prompt) +
                    QStringLiteral("\">명령문: ") + html(row.prompt_file) + QStringLiteral("</span>");
        }
        page += cell("file", file) + cell("status", html(row.status)) + cell("summary", summary) +
                cell("attempts", QString::number(row.attempts)) +
                cell("times", time_text(row.started) + QStringLiteral("<br>") + time_text(row.ended)) +
                cell("seconds", seconds_text(row.seconds)) + QStringLiteral("</tr>\n");
    }
    page += QStringLiteral("</tbody>\n</table>\n</body></html>\n");
    return page.toUtf8();
}

ReportFiles write_batch_report(const BatchReport& report, const fs::path& reports_dir) {
    std::vector<RowThumbnails> thumbnails;
    thumbnails.reserve(report.rows.size());
    for (const BatchReportRow& row : report.rows) {
        // One entry per row and in the same order, because report_html pairs the two lists by
        // index.
        thumbnails.push_back({thumbnail_jpeg(row.source_path),
                              row.result_path.empty() ? QByteArray() : thumbnail_jpeg(row.result_path)});
    }
    std::error_code error;
    fs::create_directories(reports_dir, error);
    // The error code is checked, not the return value, which is also false when the folder already
    // exists.
    if (error) {
        throw ReportWriteError("cannot create the report folder " + path_text::to_utf8(reports_dir) + ": " +
                               error.message());
    }
    const fs::path stem =
        free_stem(reports_dir, report.ended.isValid() ? report.ended : QDateTime::currentDateTime());
    ReportFiles files{fs::path(stem).concat(".html"), fs::path(stem).concat(".csv")};
    // The table goes first: latest_report looks only for pages, so a page it finds was written
    // after its table. If the page then fails, the table stays behind and free_stem passes over
    // that stem.
    write_whole(files.csv, report_csv(report));
    write_whole(files.html, report_html(report, thumbnails, reports_dir));
    return files;
}

std::optional<fs::path> latest_report(const fs::path& reports_dir) {
    std::error_code error;
    std::optional<fs::path> latest;
    fs::file_time_type latest_time{};
    // A missing or unreadable folder sets `error` at once, so the loop is skipped and the result
    // is empty, without an exception.
    for (fs::directory_iterator it(reports_dir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".html" || !path_text::to_utf8(path.filename()).starts_with("batch_"))
            continue;
        const fs::file_time_type time = it->last_write_time(error);
        // One file whose time cannot be read does not end the search: the increment that follows
        // clears `error` before the loop condition looks at it.
        if (error) continue;
        // Files with equal times are decided by path, so the result does not depend on the
        // directory's order; "_2.html" sorts after ".html" and wins over the same stem without a
        // suffix.
        if (!latest || time > latest_time || (time == latest_time && path > *latest)) {
            latest = path;
            latest_time = time;
        }
    }
    return latest;
}

}  // namespace morvane
