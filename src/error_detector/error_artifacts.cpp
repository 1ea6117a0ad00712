/*
 * Turns one browser failure into a folder of evidence on disk. save_error_artifacts drives the
 * rest: it derives a folder name from the local time and the cleaned photograph name, creates a
 * fresh folder, tries the two page captures and writes the JSON report last. A failed capture is
 * logged and passed over, whereas a failure to create the folder or to write the report reaches
 * the caller. The report is built by walking the field table, so that table alone fixes which keys
 * appear and in what order.
 */
#include "error_detector/error_artifacts.h"

#include <QString>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"
#include "platform/file_names.h"

namespace morvane {

namespace {

using Json = nlohmann::ordered_json;

const logging::LogContext DIAGNOSTIC_STAGE{std::nullopt, std::nullopt, std::string("DIAGNOSTIC")};

// Keys that repeat another key's value under a second name.
struct CopiedField {
    std::string_view copy;
    std::string_view original;
};
// The caller sets only the original; the copy is resolved while the report is built. A value of
// 12.5 set under "download_elapsed_seconds" therefore also appears under "elapsed_seconds", and
// both are null when it was not set.
constexpr std::array<CopiedField, 4> COPIED_OPTIONAL_FIELDS = {{
    {"trigger_found", "image_action_button_found"},
    {"modal_found", "share_modal_found"},
    {"final_button_found", "final_download_button_found"},
    {"elapsed_seconds", "download_elapsed_seconds"},
}};

// Paths are built from and written as UTF-8 on every platform (Hangul names included).
std::filesystem::path path_from_utf8(const std::string& text) {
    // The char8_t string tells std::filesystem that the bytes are UTF-8. A plain std::string would
    // be read in the platform's narrow encoding, which on Windows can garble Hangul.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file name without its last extension; a leading dot alone is no extension.
QString stem_of(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QChar('.'));
    return dot > 0 ? file_name.left(dot) : file_name;
}

// The range 0xAC00 to 0xD7A3 holds composed Hangul syllables only, so separate jamo count as
// characters to replace.
bool is_allowed_name_character(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           (c >= 0xAC00 && c <= 0xD7A3) || c == U'.' || c == U'_' || c == U'-';
}

Json value_or_null(const ReportFields& fields, std::string_view name) {
    const Json* value = fields.find(name);
    return value == nullptr ? Json(nullptr) : *value;
}

// Looks up the original's value when `name` is a copy, and the value of `name` itself otherwise. A
// field that was not set becomes null, so its key still appears in the report.
Json copied_value(const ErrorArtifactRequest& request, std::string_view name) {
    for (const auto& copied : COPIED_OPTIONAL_FIELDS) {
        if (copied.copy == name) return value_or_null(request.fields, copied.original);
    }
    return value_or_null(request.fields, name);
}

// Gives an empty text for a null or closed page, an empty address or a failed read. The catch also
// covers the InvalidUrlError that sanitize_url may throw, so an odd address cannot cost the
// report.
std::string current_page_url(cdp::Page* page) {
    if (page == nullptr || page->is_closed()) return {};
    try {
        const std::string url = page->url();
        return url.empty() ? std::string() : sanitize_url(url);
    } catch (const std::exception& failure) {
        logging::debug("Could not read page address for diagnostics error_type=" + logging::failure_type_name(failure),
                       DIAGNOSTIC_STAGE);
        return {};
    }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot open " + utf8_of(path) + " for writing");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the last test flushes the buffer, so a write that fails only at that point,
    // as on a full disk, is still reported.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + utf8_of(path));
}

// Throwing here, inside the capture callback, sends a missing page down the same logged path as a
// capture that fails.
cdp::Page& require_page(cdp::Page* page) {
    if (page == nullptr) throw cdp::TargetClosedError("No browser page");
    return *page;
}

// A capture failure is logged with its type and never stops the report.
template <typename Capture>
void capture_or_log(std::string_view failure_line, Capture capture) {
    try {
        capture();
    } catch (const std::exception& failure) {
        logging::error(std::string(failure_line) + " error_type=" + logging::failure_type_name(failure),
                       DIAGNOSTIC_STAGE);
    }
}

}  // namespace

// Works on code points, so a character outside the 16-bit range is replaced by one "_" and not by
// one for each half. "my photo (1).jpg" loses its extension, becomes "my_photo_1_" and is trimmed
// to "my_photo_1".
std::string safe_source_name(std::string_view source_name) {
    const QString name = QString::fromUtf8(source_name.data(), static_cast<qsizetype>(source_name.size()));
    std::u32string kept;
    bool in_replaced_run = false;
    for (const char32_t c : stem_of(name).toStdU32String()) {
        if (is_allowed_name_character(c)) {
            // An underscore already in the name is kept like a letter and ends the run, so "a_ b"
            // becomes "a__b".
            kept.push_back(c);
            in_replaced_run = false;
        } else if (!in_replaced_run) {
            kept.push_back(U'_');
            in_replaced_run = true;
        }
    }
    const auto is_trimmed = [](char32_t c) { return c == U'.' || c == U'_'; };
    // Both loops stop when the bounds meet, so a name made only of dots and underscores gives an
    // empty text.
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && is_trimmed(kept[begin])) ++begin;
    while (end > begin && is_trimmed(kept[end - 1])) --end;
    return QString::fromStdU32String(kept.substr(begin, end - begin)).toStdString();
}

std::string diagnostic_folder_name(const QDateTime& local_time, std::string_view source_name) {
    std::string name = local_time.toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    const std::string safe_name = safe_source_name(source_name);
    if (!safe_name.empty()) name += "_" + safe_name;
    return name;
}

// Tries names without an upper limit: a taken "x" leads to "x_2", then "x_3". The suffix is handed
// to fit_file_name separately from the base, so that fitting a long name can take the suffix into
// account.
std::filesystem::path create_diagnostic_folder(const std::filesystem::path& errors_root,
                                               const std::string& base_name) {
    std::filesystem::create_directories(errors_root);
    for (int suffix = 1;; ++suffix) {
        // However long the photograph's name, the folder name fits the file system.
        const std::string name =
            platform::fit_file_name(base_name, suffix == 1 ? std::string() : "_" + std::to_string(suffix));
        const std::filesystem::path folder = errors_root / path_from_utf8(name);
        // create_directory answers false for an existing folder and throws for a real failure.
        if (std::filesystem::create_directory(folder)) return folder;
    }
}

// The sign comes from the whole offset and the digits from its absolute value. An offset of -12600
// seconds is 210 minutes, which gives "-03:30"; dividing the negative number directly would put
// minus signs into the digit fields.
std::string iso_timestamp_with_offset(const QDateTime& local_time) {
    const int offset_seconds = local_time.offsetFromUtc();
    const int offset_minutes = std::abs(offset_seconds) / 60;
    const QString offset = QStringLiteral("%1%2:%3")
                               .arg(offset_seconds < 0 ? QChar('-') : QChar('+'))
                               .arg(offset_minutes / 60, 2, 10, QChar('0'))
                               .arg(offset_minutes % 60, 2, 10, QChar('0'));
    return (local_time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offset).toStdString();
}

Json build_error_report(const ErrorArtifactRequest& request, const QDateTime& local_time,
                        const std::string& current_url) {
    // An ordered object keeps insertion order, so the keys come out in the order of
    // ERROR_REPORT_FIELDS.
    Json report = Json::object();
    for (const ReportField& field : ERROR_REPORT_FIELDS) {
        const std::string key(field.name);
        if (key == "timestamp")
            report[key] = iso_timestamp_with_offset(local_time);
        else if (key == "job_id")
            report[key] = request.job_id ? Json(*request.job_id) : Json(nullptr);
        else if (key == "source_name")
            report[key] = request.source_name;
        else if (key == "stage" || key == "current_stage")
            report[key] = request.current_stage;
        else if (key == "error_code")
            report[key] = request.error_code;
        else if (key == "error_category")
            report[key] = request.error_category;
        else if (key == "error_message")
            report[key] = request.error_message;
        else if (key == "selector_name")
            report[key] = request.selector_name;
        else if (key == "selector_candidates")
            report[key] = request.selector_candidates;
        else if (key == "current_url")
            report[key] = current_url;
        else
            report[key] = copied_value(request, key);
        // A failure text may quote a page address: none keeps its query in the report.
        if (report[key].is_string()) report[key] = sanitize_urls_in_text(report[key].get<std::string>());
    }
    return report;
}

std::string serialize_error_report(const Json& report) {
    // Invalid UTF-8 (say, in a file name) is replaced rather than losing the whole report.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The folder must exist before the captures run, because both write into it. The report comes last
// and outside capture_or_log, so its failure is thrown, while files captured earlier stay in the
// folder.
std::filesystem::path save_error_artifacts(cdp::Page* page, const std::filesystem::path& errors_root,
                                           const ErrorArtifactRequest& request) {
    // One reading of the clock serves both the folder name and the report's timestamp, so the two
    // agree even when the captures take long.
    const QDateTime moment = QDateTime::currentDateTime();
    const std::filesystem::path folder =
        create_diagnostic_folder(errors_root, diagnostic_folder_name(moment, request.source_name));

    capture_or_log("Failed to save diagnostic screenshot", [&] {
        const std::string png = require_page(page).screenshot(/*full_page=*/true);
        write_file(folder / "screenshot.png", png);
    });
    capture_or_log("Failed to save diagnostic HTML", [&] {
        const std::string html = require_page(page).content();
        write_file(folder / "page.html", html);
    });

    const Json report = build_error_report(request, moment, current_page_url(page));
    write_file(folder / "error.json", serialize_error_report(report));

    logging::error(
        "Saved browser diagnostics selector_name=" + request.selector_name + " directory=" + utf8_of(folder),
        DIAGNOSTIC_STAGE);
    return folder;
}

}  // namespace morvane
