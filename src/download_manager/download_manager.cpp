#include "download_manager/download_manager.h"

#include <QFile>
#include <QRandomGenerator>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "logger/logger.h"
#include "path_text/path_text.h"
#include "platform/file_names.h"
#include "platform/file_status.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace morvane {

namespace {

namespace fs = std::filesystem;

constexpr qint64 COPY_CHUNK_SIZE = 1048576;
// Other programs may take free names between our check and our rename; give up
// after this many lost races rather than loop for ever.
constexpr int MAX_NAME_ATTEMPTS = 100;
const logging::LogContext MOVE_LOG{.job_id = std::nullopt, .file_name = std::nullopt, .stage = "SOURCE_MOVE"};

std::string sequence_number(int number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

[[noreturn]] void fail(const std::string& what, const fs::path& from, const fs::path& to,
                       std::error_code error) {
    throw fs::filesystem_error("Cannot move source file: " + what, from, to, error);
}

std::error_code io_error() {
    return std::make_error_code(std::errc::io_error);
}

// The copy must be on the disk before the only other copy of the photograph is deleted.
bool flush_to_disk(QFileDevice& file) {
    if (!file.flush()) return false;
#ifdef _WIN32
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

/// A copy being written under a hidden temporary name; the file is removed again
/// unless kept. Unlike QTemporaryFile, whose close() keeps the file open, close()
/// here lets go of the file, which Windows needs before it renames it.
class PartialCopy {
  public:
    /// Creates a new file in `folder` whose name hints at `source`'s.
    PartialCopy(const fs::path& source, const fs::path& folder) {
        // Hidden, and with an extension no scan picks up, while it is incomplete. The name
        // is only a hint: bytes of a name that are not valid UTF-8 become U+FFFD here.
        const std::string hint =
            "." + QString::fromStdString(path_text::to_utf8(source.filename())).toStdString();
        for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
            const QString random = QString::number(QRandomGenerator::global()->generate(), 36);
            _path = folder /
                    path_text::from_utf8(platform::fit_file_name(hint, "." + random.toStdString() + ".part"));
            _file.setFileName(path_text::to_qstring(_path));
            if (_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
            if (_file.error() != QFileDevice::OpenError || !fs::exists(fs::symlink_status(_path))) break;
        }
        fail("cannot create a temporary copy: " + _file.errorString().toStdString(), source, folder,
             io_error());
    }
    ~PartialCopy() {
        _file.close();
        std::error_code ignored;
        if (!_kept) fs::remove(_path, ignored);
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;

    const fs::path& path() const { return _path; }
    QFile& file() { return _file; }
    /// The file now lies under another name and is no longer ours to remove.
    void keep() { _kept = true; }

  private:
    fs::path _path;
    QFile _file;
    bool _kept = false;
};

// Copies `source` into a new temporary file in `folder`, flushed to disk and closed,
// with the source's permissions and modification time.
std::unique_ptr<PartialCopy> copy_to_temporary(const fs::path& source, const fs::path& folder,
                                               std::uintmax_t expected_size) {
    // Opened by its native name: a name that is not valid UTF-8 must not be lost in a text conversion.
    std::ifstream input(source, std::ios::binary);
    if (!input) fail("cannot open it", source, {}, io_error());

    auto copy = std::make_unique<PartialCopy>(source, folder);
    QFile& output = copy->file();
    std::vector<char> chunk(COPY_CHUNK_SIZE);
    qint64 copied = 0;
    while (input) {
        input.read(chunk.data(), COPY_CHUNK_SIZE);
        const qint64 count = input.gcount();
        if (input.bad()) fail("cannot read it", source, {}, io_error());
        if (count == 0) break;
        if (output.write(chunk.data(), count) != count)
            fail("cannot write the copy: " + output.errorString().toStdString(), source, folder, io_error());
        copied += count;
    }
    if (!flush_to_disk(output)) fail("cannot flush the copy to disk", source, folder, io_error());
    output.close();

    std::error_code error;
    const std::uintmax_t written = fs::file_size(copy->path(), error);
    if (error || written != expected_size || static_cast<std::uintmax_t>(copied) != expected_size)
        fail("the copy's size differs from the source's", source, folder, io_error());

    // Metadata is a courtesy: a photograph with a fresh time stamp is still intact.
    if (const fs::file_status status = fs::status(source, error); !error)
        fs::permissions(copy->path(), status.permissions(), error);
    platform::copy_modified_time(source, copy->path(), error);
    return copy;
}

bool is_cross_volume(const std::error_code& error) {
    // ERROR_NOT_SAME_DEVICE on Windows maps to the same condition as EXDEV.
    return error == std::errc::cross_device_link;
}

fs::path move_across_volumes(const fs::path& source, const fs::path& completed_dir, const fs::path& file_name,
                             const fs::path& companion_extension) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(source, error);
    if (error) fail("cannot read its size", source, {}, error);
    const std::unique_ptr<PartialCopy> copy = copy_to_temporary(source, completed_dir, size);
    const fs::path& copy_path = copy->path();

    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const fs::path target = unique_move_path(completed_dir, file_name, companion_extension);
        const platform::RenameOutcome outcome = platform::rename_no_replace(copy_path, target, error);
        if (outcome == platform::RenameOutcome::TargetExists) continue;
        if (outcome == platform::RenameOutcome::Failed)
            fail("cannot name the copy", copy_path, target, error);

        copy->keep();
        // The new name must be on the disk before the old one goes: the two folders are on
        // different volumes, which write their changes independently.
        if (!platform::flush_folder(completed_dir, error)) {
            std::error_code undo_error;
            fs::remove(target, undo_error);
            fail("cannot flush the completed folder to disk", source, target, error);
        }
        fs::remove(source, error);
        std::error_code exists_error;
        if (error && fs::exists(source, exists_error)) {
            // The source is still there, so the copy can go and the move fails as a whole.
            // Without the source the copy is the only photograph left, and it stays.
            std::error_code undo_error;
            if (!fs::remove(target, undo_error))
                logging::warning(
                    "Copy left in the completed folder after a failed move: " + path_text::to_utf8(target),
                    MOVE_LOG);
            fail("cannot remove it after copying", source, target, error);
        }
        logging::info("Moved across volumes by copying: " + path_text::to_utf8(source) + " -> " +
                          path_text::to_utf8(target),
                      MOVE_LOG);
        return target;
    }
    fail("no free name in the folder", source, completed_dir, std::make_error_code(std::errc::file_exists));
}

bool name_taken(const fs::path& candidate, const fs::path& companion_extension) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(candidate, error))) return true;
    if (companion_extension.empty()) return false;
    fs::path companion = candidate;
    companion.replace_extension(companion_extension);
    return fs::exists(fs::symlink_status(companion, error));
}

}  // namespace

fs::path unique_move_path(const fs::path& folder, const fs::path& file_name,
                          const fs::path& companion_extension) {
    const fs::path name = file_name.filename();
    fs::path candidate = folder / name;
    // Native bytes, not text: a name that is not valid UTF-8 keeps its bytes.
    const std::string stem = path_text::to_utf8(name.stem());
    const std::string extension = path_text::to_utf8(name.extension());
    for (int number = 1; name_taken(candidate, companion_extension); ++number) {
        // A name at the file system's limit has no room for the number: its stem gives way.
        candidate = folder / path_text::from_utf8(
                                 platform::fit_file_name(stem, "_" + sequence_number(number) + extension));
    }
    return candidate;
}

fs::path move_file_into(const fs::path& source, const fs::path& folder_path, const fs::path& file_name,
                        const fs::path& companion_extension) {
    std::error_code error;
    if (!fs::is_regular_file(source, error))
        fail("no such file", source, {},
             error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    const fs::path folder = fs::absolute(folder_path);
    fs::create_directories(folder);

    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const fs::path target = unique_move_path(folder, file_name, companion_extension);
        switch (platform::rename_no_replace(source, target, error)) {
            case platform::RenameOutcome::Renamed:
                return target;
            case platform::RenameOutcome::TargetExists:
                continue;
            case platform::RenameOutcome::Failed:
                if (is_cross_volume(error))
                    return move_across_volumes(source, folder, file_name, companion_extension);
                fail("cannot rename", source, target, error);
        }
    }
    fail("no free name in the folder", source, folder, std::make_error_code(std::errc::file_exists));
}

fs::path move_source_file(const fs::path& source, const fs::path& completed_dir) {
    return move_file_into(source, completed_dir, source.filename());
}

fs::path move_photograph(const fs::path& source, const fs::path& folder, const fs::path& file_name) {
    const fs::path prompt = prompt_file_of(source);
    std::error_code error;
    const bool has_prompt = fs::is_regular_file(prompt, error);
    // The photograph takes a name whose prompt file name is free too, so the two stay a pair.
    const fs::path target =
        move_file_into(source, folder, file_name, has_prompt ? PROMPT_FILE_EXTENSION : fs::path());
    if (!has_prompt) return target;
    try {
        move_file_into(prompt, target.parent_path(), prompt_file_of(target).filename());
    } catch (const fs::filesystem_error& failure) {
        // The photograph is where it belongs; its prompt left behind is only a text file.
        logging::warning(std::string("Prompt file not moved with its photograph: ") + failure.what(),
                         MOVE_LOG);
    }
    return target;
}

}  // namespace morvane
