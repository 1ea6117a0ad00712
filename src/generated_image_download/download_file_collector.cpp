/*
 * Turns a browser download into a validated image in the output folder, trying several sources in
 * turn and stopping at the first that works. collect() waits for the download's end, tries the
 * driver's save_as, then polls the watched folders for files that announced downloads own, and
 * last asks the downloads for their own paths. Each route fills a temporary file in the output
 * folder and passes it to _finalize_temp, which validates it and renames it to its final name. The
 * steps share _result, whose output_temp_path names the temporary file that has to be renamed,
 * kept as invalid or removed. A stop request leaves as DownloadCancelled, while ordinary failures
 * come back in the result.
 */
#include "generated_image_download/download_file_collector.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "cdp/download.h"
#include "cdp/errors.h"
#include "generated_image_download/free_space.h"
#include "generated_image_download/path_text.h"
#include "platform/file_names.h"
#include "platform/file_status.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace fs = std::filesystem;

namespace morvane::collector {
namespace {

constexpr std::size_t MAX_TEXT_LENGTH = 500;
constexpr double MAX_STABLE_WAIT_SECONDS = 5.0;
// Only fills the score field of a candidate that is put in by hand; what makes it first is its
// insertion at the front of the list.
constexpr double DISCOVERED_FILE_SCORE = 1'000'000'000.0;

// The failure's kind without namespaces, ": ", and its text.
std::string failure_text(const std::exception& failure) {
    std::string kind = typeid(failure).name();
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates its text with malloc, so free has to release it. When demangling
    // fails, the raw type name stays in use.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(kind.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) kind = demangled.get();
#endif
    // "cdp::TimeoutError" becomes "TimeoutError": the text after the last "::" is kept.
    if (const auto scope = kind.rfind("::"); scope != std::string::npos) kind = kind.substr(scope + 2);
    // A name with a scope has already lost this prefix above; only one without "::" can still
    // carry it.
    if (kind.starts_with("class ")) kind = kind.substr(6);
    return kind + ": " + failure.what();
}

// At most `limit` characters (code points) of UTF-8 text.
std::string cut(const std::string& text, std::size_t limit = MAX_TEXT_LENGTH) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With limit 2, "aéb"
        // (bytes 61 C3 A9 62) has counted two characters when index 3 is reached, so the first
        // three bytes, "aé", are returned and no character is split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;  // continuation byte
        if (characters++ == limit) return text.substr(0, i);
    }
    return text;
}

std::string flag(bool value) {
    return value ? "True" : "False";
}

// Zero stands for missing, unreadable, not a regular file, or empty; callers treat these alike as
// nothing to use. Links are followed, so a caller that must not follow one has to check for it
// first.
std::int64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || error) return 0;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// True only when something was really removed, since fs::remove answers false for a missing file.
// _temp_path relies on this before it reuses a name.
bool remove_quietly(const fs::path& path) {
    std::error_code error;
    return fs::remove(path, error) && !error;
}

std::vector<std::string> kinds_of(const std::vector<WatchedDirectory>& directories) {
    std::vector<std::string> kinds;
    for (const WatchedDirectory& directory : directories) kinds.push_back(directory.kind);
    return kinds;
}

CollectorSettings normalized(CollectorSettings settings) {
    settings.output_directory = resolve_path(settings.output_directory);
    // A photograph named in another encoding gives bytes that are not UTF-8; as U+FFFD
    // they survive the decoder's text paths, so the result is found under its own name.
    settings.desired_basename = QString::fromStdString(settings.desired_basename).toStdString();
    settings.timeout_seconds = std::max(1.0, settings.timeout_seconds);
    settings.poll_seconds = std::max(0.01, settings.poll_seconds);
    // At least two equal sightings are needed, so _try_native cannot take a file on the first poll
    // that shows it, when it may still be growing.
    settings.stable_checks = std::max(2, settings.stable_checks);
    settings.minimum_image_size = std::max(1, settings.minimum_image_size);
    // A size with a zero or negative side counts as unknown. Kept, it could match no image, and
    // _is_generated_image would wait for a further download in vain.
    if (settings.generated_image_size &&
        (settings.generated_image_size->width <= 0 || settings.generated_image_size->height <= 0))
        settings.generated_image_size.reset();
    settings.further_download_grace_seconds = std::max(0.0, settings.further_download_grace_seconds);
    return settings;
}

// The driver's queries of a download wait for its end. Asking in poll-sized
// slices keeps a stop request effective while the transfer runs; the driver's
// TimeoutError passes once `timeout_seconds` have gone by.
template <typename Query>
auto await_download_end(const NativeDownloadWatcher& watcher, double timeout_seconds, Query&& query) {
    // The deadline is looked at only after a slice has timed out, so the query runs at least once
    // and the wait may overrun by about one slice. A poll period of 0.25 s gives slices of 250 ms.
    // Errors other than a timeout leave at once.
    const auto deadline = deadline_after(timeout_seconds);
    const int slice_ms = static_cast<int>(poll_interval(watcher.poll_seconds()).count());
    while (true) {
        watcher.check_stop();
        try {
            return query(slice_ms);
        } catch (const cdp::TimeoutError&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
    }
}

// What _try_native compares between two polls of a candidate. The time is there to catch a rewrite
// that leaves the length unchanged.
struct SizeAndTime {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const SizeAndTime&) const = default;
};

}  // namespace

// The watcher and the validator are built from _settings, so _settings must stay declared before
// them in the class. Listening to the page starts here: a download announced earlier is known only
// if it is handed to collect(). The elapsed time is counted from here too, not from the call of
// collect().
DownloadFileCollector::DownloadFileCollector(cdp::Page* page, CollectorSettings settings)
    : _settings(normalized(std::move(settings))),
      _watcher(Pause(page), _settings.watched_directories, _settings.poll_seconds, _settings.stable_checks,
               _settings.should_stop),
      _validator(_settings.minimum_image_size),
      _announced(page),
      _started(std::chrono::steady_clock::now()) {
    _result.watched_directory_types = kinds_of(_watcher.directories());
}

// `before` holds the files as they were before the click; a file unchanged since then is not taken
// for this download's. `download` may be null when no event was caught, and then the folder watch
// picks up a late announcement. `discovered_file` is a hint that still has to pass the ownership
// check.
DownloadResult DownloadFileCollector::collect(cdp::Download* download, const FileSnapshot& before,
                                              const std::optional<fs::path>& discovered_file) {
    // _result, _before, _produced_files and the grace flag carry the state of a single run, so a
    // second call would mix two collections.
    if (_collected) throw std::logic_error("A download collector collects only once");
    _collected = true;
    _before = before;
    _announced.add(download);
    try {
        try {
            fs::create_directories(_settings.output_directory);
        } catch (const fs::filesystem_error& failure) {
            return _fail("OUTPUT_COPY_FAILED", cut(failure_text(failure)));
        }
        _log("DOWNLOAD_PIPELINE_STARTED");
        _log("NATIVE_WATCH_DIRECTORIES=" + std::to_string(_watcher.directories().size()));

        if (download != nullptr) {
            _receive_event(*download);
            // save_as runs only on a download that ended well. After a failed or timed-out event
            // the folders are still polled, since the file may turn up there.
            if (!_result.event_failure && _try_save_as(*download)) return _result;
        } else {
            _log("DOWNLOAD_EVENT_RECEIVED=False");
        }
        if (_try_native(before, discovered_file)) return _result;
        if (download != nullptr && _try_download_path(*download, true)) return _result;
        for (const auto& announced : _announced.all())
            if (announced.get() != download && _try_download_path(*announced, false)) return _result;
        return _fail("ALL_DOWNLOAD_STRATEGIES_FAILED", "No stable, valid downloaded image was acquired");
    } catch (const DownloadCancelled&) {
        // The strategies' own handlers take std::exception or types below it, so a stop passes
        // through them to here. It is thrown on, so that the caller sees a stop and not a failed
        // result.
        _cleanup_temp();
        _result.success = false;
        _result.error_code = "DOWNLOAD_CANCELLED";
        _result.error_message = "Download cancelled";
        _update_elapsed();
        throw;
    } catch (...) {
        // A stop raised by the caller's page waits, or any failure that leaves here, leaves
        // no partial file behind either.
        _cleanup_temp();
        throw;
    }
}

// Blocks until the transfer ends or the timeout passes. The suggested name is stored before that
// wait because _try_native needs it to look for candidates even when the download fails. An empty
// failure text counts as a good end.
void DownloadFileCollector::_receive_event(cdp::Download& download) {
    _result.event_received = true;
    _result.suggested_filename = download.suggested_filename();
    if (auto failure = _download_failure(download); failure && !failure->empty()) {
        _result.event_failure = cut(*failure);
    }
    _log("DOWNLOAD_EVENT_RECEIVED=True");
    _emit("DOWNLOAD_EVENT_RECEIVED", _result.suggested_filename);
    _log("DOWNLOAD_EVENT_FAILURE=" + _result.event_failure.value_or(""));
}

// A query that throws is turned into a failure text rather than an exception. A transfer still
// running at the timeout therefore counts as a failed event, which makes collect() skip save_as.
// Only a stop request gets out of here.
std::optional<std::string> DownloadFileCollector::_download_failure(cdp::Download& download) {
    try {
        return await_download_end(_watcher, _settings.timeout_seconds,
                                  [&](int slice_ms) { return download.failure(slice_ms); });
    } catch (const std::exception& failure) {
        return failure_text(failure);
    }
}

bool DownloadFileCollector::_try_save_as(cdp::Download& download) {
    _watcher.check_stop();
    _result.strategy_attempts.emplace_back("playwright_save_as");
    _result.save_as_attempted = true;
    // _temp_path also records the name in _result, so from here on an exit has to rename, keep or
    // remove the file. For a stop request collect() does it.
    const fs::path temp = _temp_path();
    _log("PLAYWRIGHT_SAVE_AS_ATTEMPTED=True");
    try {
        // The event has ended well, so the browser's file is in place: it must still be the
        // one the browser wrote, and no larger than an image can be, before a byte is copied.
        if (!_is_this_download(download, download.local_path())) {
            _result.save_as_error = "the browser's file of this download is gone or was replaced";
            _log("PLAYWRIGHT_SAVE_AS_SUCCESS=False");
            _cleanup_temp();
            return false;
        }
        check_download_size(size_or_zero(download.local_path()));
        download.save_as(temp, static_cast<int>(std::lround(_settings.timeout_seconds * 1000.0)));
        const std::int64_t size = size_or_zero(temp);
        _result.save_as_size = size;
        _log("PLAYWRIGHT_SAVE_AS_SIZE=" + std::to_string(size));
        if (size == 0) {
            _result.save_as_empty_fallback = true;
            _result.save_as_error = "save_as produced an empty file";
            _cleanup_temp();
            _log("PLAYWRIGHT_SAVE_AS_SUCCESS=False");
            _log("PLAYWRIGHT_SAVE_AS_EMPTY_FALLBACK=True");
            return false;
        }
        // The size was read just before; waiting until it settles keeps a file that is still being
        // written away from the validator.
        if (!_watcher.wait_file_stable(temp, _stable_wait_seconds())) {
            _result.save_as_error = "save_as file did not become stable";
            _log("PLAYWRIGHT_SAVE_AS_SUCCESS=False");
            _discard_or_preserve_temp();
            return false;
        }
        // save_as gives no separate source size, so one number stands for both. The comparison
        // after the rename then catches a file whose length changed since it was measured.
        _result.save_as_succeeded = _finalize_temp(temp, "playwright_save_as", size, size);
        _log("PLAYWRIGHT_SAVE_AS_SUCCESS=" + flag(_result.save_as_succeeded));
        return _result.save_as_succeeded;
    } catch (const ImageValidationError& failure) {
        // Comes from the size check above, as _finalize_temp handles its own validation failures.
        // This handler has to stay ahead of the one for std::exception, which would record no
        // error code.
        _refuse_invalid(failure);
        _result.save_as_error = _result.error_message;
        _log("PLAYWRIGHT_SAVE_AS_SUCCESS=False");
        _cleanup_temp();
        return false;
    } catch (const std::exception& failure) {
        _result.save_as_error = cut(failure_text(failure));
        _log("PLAYWRIGHT_SAVE_AS_SUCCESS=False");
        _discard_or_preserve_temp();
        return false;
    }
}

bool DownloadFileCollector::_try_native(const FileSnapshot& before,
                                        const std::optional<fs::path>& discovered_file) {
    _watcher.check_stop();
    // The folders get a full timeout of their own, on top of the time already spent on the event
    // and on save_as.
    const auto deadline = deadline_after(_settings.timeout_seconds);
    std::unordered_map<std::string, std::pair<SizeAndTime, int>> observed;
    // Bytes kept by a failed save_as may lie in a watched folder when the output folder is one.
    // Listing them here keeps the collector from taking its own leftover for a download.
    std::unordered_set<std::string> rejected(_produced_files.begin(), _produced_files.end());

    while (std::chrono::steady_clock::now() < deadline) {
        const auto poll_started = std::chrono::steady_clock::now();
        _watcher.check_stop();
        // Runs before the search, so that a name learned from a late announcement already serves
        // this poll.
        _note_late_announcement();
        std::vector<WatchedCandidate> candidates = _watcher.candidates(before, _result.suggested_filename);
        // The owner is asked for again on every poll: a file dropped earlier gets an owner once
        // its download is announced or has finished.
        std::erase_if(candidates,
                      [&](const WatchedCandidate& c) { return _announced.owner_of(c.metadata) == nullptr; });
        if (discovered_file) _put_discovered_first(candidates, *discovered_file);
        _record_candidates(candidates);

        for (const WatchedCandidate& candidate : candidates) {
            if (rejected.contains(candidate.path)) continue;
            const SizeAndTime signature{candidate.metadata.size, candidate.metadata.mtime_ns};
            auto& [last, count] = observed[candidate.path];
            // A new entry starts at count 0, and testing for that keeps its zeroed signature from
            // matching. With stable_checks = 3, sizes 100, 100, 250, 250, 250 at an unchanged time
            // per size count 1, 2, 1, 2, 3, so the file is tried on the fifth poll.
            count = count > 0 && last == signature ? count + 1 : 1;
            last = signature;
            if (count < _settings.stable_checks) continue;

            _log("NATIVE_NEW_CANDIDATES=" + std::to_string(_result.native_candidate_count));
            _result.strategy_attempts.push_back(candidate.directory.strategy);
            if (_copy_and_finalize(path_from_utf8(candidate.path), candidate.directory.strategy,
                                   candidate.directory.kind)) {
                _result.native_file_found = true;
                return true;
            }
            // A refused path is not tried again during this watch, even if the file changes later.
            // The attempt may also have kept its bytes under a new "_invalid" name, so the
            // produced files are added again.
            rejected.insert(candidate.path);
            rejected.insert(_produced_files.begin(), _produced_files.end());
        }
        _watcher.pause_rest_of_period(poll_started);
    }
    _log("NATIVE_NEW_CANDIDATES=" + std::to_string(_result.native_candidate_count));
    return false;
}

// A file already seen in a watched folder (possibly before this collection's
// snapshot) goes first, unless the poll found it anyway.
void DownloadFileCollector::_put_discovered_first(std::vector<WatchedCandidate>& candidates,
                                                  const fs::path& discovered_file) const {
    // Candidates are compared by resolved path, so the hint has to be resolved the same way or the
    // file could be listed twice.
    const std::string key = utf8(resolve_path(discovered_file));
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const WatchedCandidate& c) { return c.path == key; }))
        return;
    const fs::path parent = resolve_path(discovered_file.parent_path());
    const auto& directories = _watcher.directories();
    const auto folder = std::find_if(directories.begin(), directories.end(),
                                     [&](const WatchedDirectory& d) { return d.path == parent; });
    // Only a file lying directly in a watched folder qualifies; the folder entry supplies the
    // strategy and kind that the candidate needs.
    if (folder == directories.end()) return;
    try {
        FileMetadata metadata = file_metadata(discovered_file);
        if (_announced.owner_of(metadata) == nullptr) return;  // seen, but no download of ours wrote it
        // Copied out first, because the metadata that holds it is moved into the new candidate as
        // well.
        std::string path = metadata.path;
        candidates.insert(candidates.begin(),
                          {DISCOVERED_FILE_SCORE, std::move(path), std::move(metadata), *folder});
    } catch (const fs::filesystem_error&) {
        // Gone or unreadable: not a candidate this time.
    }
}

// Replaces the previous poll's list, so the result ends up showing the last poll and not a sum
// over the polls.
void DownloadFileCollector::_record_candidates(const std::vector<WatchedCandidate>& candidates) {
    _result.native_candidate_count = static_cast<int>(candidates.size());
    _result.native_candidates.clear();
    for (const WatchedCandidate& c : candidates) {
        _result.native_candidates.push_back({c.path, c.metadata.name, c.metadata.size, c.metadata.mtime_ns,
                                             c.metadata.inode, c.directory.kind});
    }
}

// A download announced late is not waited for again: its file counts once it is there.
bool DownloadFileCollector::_try_download_path(cdp::Download& download, bool wait_for_end) {
    _watcher.check_stop();
    std::optional<fs::path> local;
    if (wait_for_end) {
        try {
            // The timeout starts afresh here. A stop request still gets out, since the handler
            // below takes std::exception only.
            local = await_download_end(_watcher, _settings.timeout_seconds,
                                       [&](int slice_ms) { return download.path(slice_ms); });
        } catch (const std::exception&) {
            // A failed query counts as no local copy.
        }
    } else if (download.state() == cdp::Download::State::COMPLETED) {
        local = download.local_path();
    }
    // Written anew for each download tried, so it describes the last one. The identity check comes
    // last because it needs a path that is known to hold bytes.
    _result.download_path_available =
        local.has_value() && size_or_zero(*local) > 0 && _is_this_download(download, *local);
    if (!_result.download_path_available) return false;
    _result.strategy_attempts.emplace_back("playwright_download_path");
    return _copy_and_finalize(*local, "playwright_download_path", "playwright_path");
}

// Copies a file the browser wrote into a temporary file and hands that to _finalize_temp. A link,
// an unstable file or an empty one gives false without an error code; later refusals leave their
// code in _result, where _fail keeps it if no other strategy succeeds.
bool DownloadFileCollector::_copy_and_finalize(const fs::path& source, const std::string& strategy,
                                               const std::string& source_kind) {
    _watcher.check_stop();
    // A link may lead anywhere on the disk: its target is never copied into the output folder.
    std::error_code link_error;
    if (fs::is_symlink(fs::symlink_status(source, link_error))) return false;
    if (!_watcher.wait_file_stable(source, _stable_wait_seconds())) return false;
    // Measured after the file has settled, as this number is what the copy and the final file are
    // compared with.
    const std::int64_t source_size = size_or_zero(source);
    if (source_size == 0) return false;
    try {
        check_download_size(source_size);
    } catch (const ImageValidationError& failure) {
        _refuse_invalid(failure);
        _log("RESULT_FILE_VALIDATED=False");
        return false;
    }

    const fs::path temp = _temp_path();
    _result.source_path = source;
    _result.source_file_size = source_size;
    _result.selected_native_source = source_kind;
    _log("NATIVE_SELECTED_FILE_SOURCE=" + source_kind);
    _log("NATIVE_DOWNLOAD_FILE_FOUND=True");
    _emit("NATIVE_DOWNLOAD_FILE_FOUND", source_kind);
    _log("SOURCE_FILE_SIZE=" + std::to_string(source_size));
    // Asked before copying. Nothing has been written under the temporary name yet, so there is no
    // file to remove on this exit.
    if (const auto lack =
            lack_of_space(_settings.output_directory, static_cast<std::uintmax_t>(source_size))) {
        _result.error_code = "DISK_FULL";
        _result.error_message = *lack;
        return false;
    }
    _log("OUTPUT_COPY_STARTED");
    _emit("DOWNLOAD_SAVE_STARTED", _settings.desired_basename);
    // With copy_options::none the copy fails instead of overwriting if the temporary name was
    // taken after _temp_path chose it.
    try {
        // The browser's own file stays where it is: it is only ever read.
        fs::copy_file(source, temp, fs::copy_options::none);
        // A failure is thrown as a filesystem_error so that the handler below sorts it like a
        // failed copy, as DISK_FULL or OUTPUT_COPY_FAILED.
        if (std::error_code error; !platform::copy_modified_time(source, temp, error))
            throw fs::filesystem_error("cannot copy the modification time", source, temp, error);
        const std::int64_t copy_size = size_or_zero(temp);
        _result.output_file_size = copy_size;
        _result.size_match = copy_size == source_size && copy_size > 0;
        _log("OUTPUT_COPY_COMPLETED");
        _log("OUTPUT_FILE_SIZE=" + std::to_string(copy_size));
        _log("OUTPUT_SIZE_MATCH=" + flag(_result.size_match));
        if (!_result.size_match) {
            _cleanup_temp();
            _result.error_code = "OUTPUT_SIZE_MISMATCH";
            return false;
        }
        _result.copied_to_output = true;
        return _finalize_temp(temp, strategy, source_size, copy_size);
    } catch (const fs::filesystem_error& failure) {
        _result.error_code = is_disk_full(failure.code()) ? "DISK_FULL" : "OUTPUT_COPY_FAILED";
        _result.error_message = cut(failure_text(failure));
        _cleanup_temp();
        return false;
    } catch (const std::exception& failure) {
        _result.error_code = "OUTPUT_COPY_FAILED";
        _result.error_message = cut(failure_text(failure));
        _cleanup_temp();
        return false;
    }
}

// The common last step of the strategies. The image is checked while it still has its temporary
// name, so a refused file never appears under the result's name. After true, _result is complete;
// after false, the temporary file has been removed or kept as "_invalid", and the caller may try
// another source.
bool DownloadFileCollector::_finalize_temp(const fs::path& temp, const std::string& strategy,
                                           std::int64_t source_size, std::int64_t copy_size) {
    _watcher.check_stop();
    ValidatedImage image;
    std::string extension;
    try {
        image = _validator.validate(temp);
        extension = ImageFileValidator::extension(image.format);
    } catch (const std::exception& failure) {
        _refuse_invalid(failure);
        _discard_or_preserve_temp();
        _log("RESULT_FILE_VALIDATED=False");
        return false;
    }
    if (!_is_generated_image(image)) {
        _discard_or_preserve_temp();
        _log("RESULT_FILE_VALIDATED=False");
        return false;
    }

    std::optional<fs::path> final_path;
    std::int64_t final_size = 0;
    try {
        final_path = rename_without_replacing(temp, [&] {
            return unique_result_path(_settings.output_directory, _settings.desired_basename, extension,
                                      _settings.append_result_suffix);
        });
        // Cleared right after the rename, before the size is read. If reading it throws, the
        // handler then has only the final file to remove.
        _result.output_temp_path.reset();
        final_size = static_cast<std::int64_t>(fs::file_size(*final_path));
    } catch (const std::exception& failure) {
        _result.error_code = "OUTPUT_FINALIZE_FAILED";
        _result.error_message = cut(failure_text(failure));
        _cleanup_temp();
        // Only a file this collector renamed into place is removed; a name that
        // was never ours belongs to whoever created it.
        if (final_path) remove_quietly(*final_path);
        return false;
    }
    // All three sizes must agree: with 1000 bytes at the source and in the copy, a final file of
    // 1200 is removed again and reported as a mismatch.
    if (final_size != copy_size || final_size != source_size) {
        remove_quietly(*final_path);
        _result.error_code = "OUTPUT_SIZE_MISMATCH";
        return false;
    }

    _result.success = true;
    _result.strategy = strategy;
    _result.destination_path = *final_path;
    _result.bytes = final_size;
    _result.output_file_size = final_size;
    _result.image_format = image.format;
    _result.width = image.width;
    _result.height = image.height;
    _result.size_match = true;
    // An earlier strategy may have left its error here, and a success must not carry it. The
    // save_as fields keep their record of what went wrong.
    _result.error_code.reset();
    _result.error_message.reset();
    _result.output_temp_path.reset();
    _update_elapsed();
    const std::string size_text = std::to_string(image.width) + "x" + std::to_string(image.height);
    _log("OUTPUT_IMAGE_FORMAT=" + image.format);
    _log("OUTPUT_IMAGE_SIZE=" + size_text);
    _log("DOWNLOAD_STRATEGY_SELECTED=" + strategy);
    _log("RESULT_FILE_VALIDATED=True");
    _emit("DOWNLOAD_SAVED", utf8(final_path->filename()));
    _emit("DOWNLOAD_VALIDATED", size_text);
    return true;
}

// Only records the refusal; what becomes of the file is up to the caller.
void DownloadFileCollector::_refuse_invalid(const std::exception& failure) {
    _result.error_code = "DOWNLOADED_FILE_INVALID";
    _result.error_message = cut(failure_text(failure));
}

// Downloads begun together are never guessed between: with more than one, only an image
// of the generated image's pixel size is the result (the others are the page's own, a
// banner say). A lone download is taken as it is, once a moment has shown it is alone.
bool DownloadFileCollector::_is_generated_image(const ValidatedImage& image) {
    const std::optional<PixelSize>& generated = _settings.generated_image_size;
    const PixelSize size{image.width, image.height};
    // An exact match is accepted at once, however many downloads began, and without the wait
    // below.
    if (generated && size == *generated) return true;
    if (generated) _await_further_download();
    const std::size_t downloads = _announced.all().size();
    // Take a generated size of 1024x1024 and a file of 800x200. If it is still the lone download
    // after the wait, it is accepted; with two downloads it is refused. Without a known size there
    // is no wait, and a second download is enough for a refusal.
    if (downloads <= 1) return true;
    const std::string size_text = std::to_string(size.width) + "x" + std::to_string(size.height);
    _result.error_code = "DOWNLOADED_FILE_INVALID";
    _result.error_message =
        generated ? "Downloaded image is " + size_text + ", not the generated image's " +
                        std::to_string(generated->width) + "x" + std::to_string(generated->height) + "; " +
                        std::to_string(downloads) + " downloads began"
                  : "Downloaded image is " + size_text + " and " + std::to_string(downloads) +
                        " downloads began, but the generated image's size is not known";
    _log("RESULT_FILE_REFUSED reason=not_the_generated_image size=" + size_text +
         " downloads=" + std::to_string(downloads));
    return false;
}

// A page that starts its own download just before the image's makes the first file a
// stranger's; the image's download is announced a moment later.
void DownloadFileCollector::_await_further_download() {
    // The grace period is spent once per collection, so further files of the wrong size do not
    // each add the delay.
    if (_further_download_awaited) return;
    _further_download_awaited = true;
    const auto deadline = deadline_after(_settings.further_download_grace_seconds);
    // Ends as soon as a second download is announced. A grace of 0 skips the loop altogether.
    while (_announced.all().size() <= 1 && std::chrono::steady_clock::now() < deadline) {
        const auto poll_started = std::chrono::steady_clock::now();
        _watcher.check_stop();
        _watcher.pause_rest_of_period(poll_started);
    }
}

// The file is `download`'s own and was not there, as it is now, before the click.
bool DownloadFileCollector::_is_this_download(const cdp::Download& download, const fs::path& file) const {
    try {
        const FileMetadata metadata = file_metadata(file);
        if (!is_download_file(download, metadata)) return false;
        const auto known = _before.find(metadata.path);
        // A path that was there before the click still passes if the file behind it is now a
        // different one; only an unchanged file is ruled out.
        return known == _before.end() || !known->second.same_identity(metadata);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// A download announced while the folders are watched (after the wait for an event
// gave up) is the event of this collection from then on.
void DownloadFileCollector::_note_late_announcement() {
    // Setting event_received makes this happen once at most, and not at all when collect() was
    // given a download. Of several announced downloads the first one names the event. Its end is
    // not waited for, because the folder watch sees the file when it is there.
    if (_result.event_received || _announced.all().empty()) return;
    const cdp::Download& late = *_announced.all().front();
    _result.event_received = true;
    _result.suggested_filename = late.suggested_filename();
    _log("DOWNLOAD_EVENT_RECEIVED=True");
    _emit("DOWNLOAD_EVENT_RECEIVED", _result.suggested_filename);
}

// Gathers the files of the announced downloads in two passes: the watched folders, then each
// download's own path, which may lie elsewhere. Files unchanged since before the click are left
// out, and the metadata path serves as the key so that a file met in both passes is listed once.
// Nothing is changed on disk.
std::vector<fs::path> DownloadFileCollector::download_files() const {
    std::vector<std::string> keys;
    const auto keep = [&](const FileMetadata& file) {
        const auto known = _before.find(file.path);
        if (known != _before.end() && known->second.same_identity(file)) return;
        if (std::find(keys.begin(), keys.end(), file.path) == keys.end()) keys.push_back(file.path);
    };
    // A partial name counts only while its download has not completed; after that, a file with
    // such a name is not taken for this download's.
    const auto unfinished_partial = [&](const FileMetadata& file) {
        return std::any_of(_announced.all().begin(), _announced.all().end(), [&](const auto& download) {
            return download->state() != cdp::Download::State::COMPLETED &&
                   is_partial_download_name(*download, file.name);
        });
    };
    for (const WatchedDirectory& directory : _watcher.directories()) {
        // A folder that cannot be opened, or read to its end, stops only its own loop. Files found
        // so far stay in the list.
        std::error_code error;
        for (fs::directory_iterator entry(directory.path, error), end; !error && entry != end;
             entry.increment(error)) {
            try {
                const FileMetadata file = file_metadata(entry->path());
                if (_announced.owner_of(file) != nullptr || unfinished_partial(file)) keep(file);
            } catch (const fs::filesystem_error&) {
                // Gone meanwhile, or a link or folder: nothing of a download.
            }
        }
    }
    for (const auto& download : _announced.all()) {
        try {
            if (!download->local_path().empty()) {
                const FileMetadata file = file_metadata(download->local_path());
                if (is_download_file(*download, file)) keep(file);
            }
        } catch (const fs::filesystem_error&) {
            // Not there: nothing to keep.
        }
    }
    std::vector<fs::path> files;
    for (const std::string& key : keys) files.push_back(path_from_utf8(key));
    return files;
}

// "." + base + ".part", or with "_001", "_002", ... before ".part" while a
// non-empty leftover holds the name. An empty leftover is removed and reused.
fs::path DownloadFileCollector::_temp_path() {
    const std::string prefix = "." + _settings.desired_basename;
    for (unsigned sequence = 0;; ++sequence) {
        const std::string number = sequence > 0 ? sequence_suffix(sequence) : std::string();
        const fs::path candidate =
            _settings.output_directory / path_from_utf8(platform::fit_file_name(prefix, number + ".part"));
        std::error_code error;
        // Looks at the entry itself and not at a link's target, so a link under this name counts
        // as taken and the next number is tried. The removal comes last in the condition, and so
        // touches only a regular file of size zero.
        const auto status = fs::symlink_status(candidate, error);
        const bool free = !fs::exists(status) || (fs::is_regular_file(status) &&
                                                  size_or_zero(candidate) == 0 && remove_quietly(candidate));
        if (free) {
            // Recorded before the file exists, so that cleanup can find it whichever later step
            // fails.
            _result.output_temp_path = candidate;
            return candidate;
        }
    }
}

// Ends a refused temporary file. With preserve_invalid_bytes set and bytes present, it is renamed
// to the base name plus "_invalid" with the ending ".bin"; otherwise it is removed. In both cases
// output_temp_path is empty afterwards.
void DownloadFileCollector::_discard_or_preserve_temp() {
    if (!_result.output_temp_path) return;
    const fs::path temp = *_result.output_temp_path;
    std::error_code error;
    // save_as can fail before it writes anything; then there is only the recorded name to forget.
    if (!fs::exists(fs::symlink_status(temp, error))) {
        _result.output_temp_path.reset();
        return;
    }
    if (_settings.preserve_invalid_bytes && size_or_zero(temp) > 0) {
        try {
            const fs::path kept = rename_without_replacing(temp, [&] {
                return unique_result_path(_settings.output_directory, _settings.desired_basename + "_invalid",
                                          ".bin", false);
            });
            // Remembered by resolved path, the form in which _try_native compares it with the
            // paths it has to skip.
            _produced_files.push_back(utf8(resolve_path(kept)));
            _result.output_temp_path.reset();
            return;
        } catch (const fs::filesystem_error&) {
            // Bytes that cannot be kept are removed: no partial file stays behind.
        }
    }
    _cleanup_temp();
}

// A second call does nothing, because the name is forgotten even when the removal fails.
void DownloadFileCollector::_cleanup_temp() {
    if (_result.output_temp_path) remove_quietly(*_result.output_temp_path);
    _result.output_temp_path.reset();
}

DownloadResult DownloadFileCollector::_fail(const std::string& code, const std::string& message) {
    _cleanup_temp();
    _result.success = false;
    _result.strategy = "none";
    // A cause recorded by a strategy wins over the general one: DISK_FULL stays and is not
    // replaced by ALL_DOWNLOAD_STRATEGIES_FAILED. Code and message are filled separately, so a
    // size mismatch recorded without any text gets the general message.
    if (!_result.error_code) _result.error_code = code;
    if (!_result.error_message) _result.error_message = message;
    _update_elapsed();
    return _result;
}

// A timeout of 60 s gives a wait of 5 s for the file to settle, and a timeout of 2 s gives 2 s.
double DownloadFileCollector::_stable_wait_seconds() const {
    return std::min(MAX_STABLE_WAIT_SECONDS, _settings.timeout_seconds);
}

void DownloadFileCollector::_log(const std::string& line) const {
    if (_settings.log) _settings.log(line);
}

void DownloadFileCollector::_emit(const std::string& event_type, const std::string& message) const {
    if (_settings.event_callback) _settings.event_callback(event_type, message);
}

void DownloadFileCollector::_update_elapsed() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - _started;
    // Rounded to whole milliseconds: 1.23456 s is stored as 1.235.
    _result.elapsed_seconds = std::round(elapsed.count() * 1000.0) / 1000.0;
}

}  // namespace morvane::collector
