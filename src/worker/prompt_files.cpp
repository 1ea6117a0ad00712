/*
 * Reads a prompt from a text file and settles which prompt a photograph is sent with. One reader
 * opens, bounds, decodes and checks the text, and answers nothing for a blank file. The callers
 * differ in what they make of that: a file that must hold a prompt turns it into an error, while a
 * photograph's own file gives way to the batch prompt.
 */
#include "worker/prompt_files.h"

#include <QFile>
#include <QStringDecoder>
#include <system_error>

#include "config/runtime_paths.h"
#include "file_queue/file_queue.h"
#include "worker/default_prompt.h"

namespace morvane {

std::optional<QString> read_prompt_text(const std::filesystem::path& file) {
    const std::string name = paths::utf8_string(file);
    QFile in;
    if (!open_native(file, in)) {
        throw PromptFileError("cannot read the prompt file " + name + ": " + in.errorString().toStdString());
    }
    // Read with a bound: a device or a huge file must never be taken in whole.
    const QByteArray bytes = in.read(static_cast<qint64>(MAX_PROMPT_BYTES) + 1);
    // The read asked for one byte more than the limit, so a file of exactly MAX_PROMPT_BYTES
    // passes and a longer one shows itself.
    if (bytes.size() > static_cast<qsizetype>(MAX_PROMPT_BYTES)) {
        throw PromptFileError("the prompt file " + name + " is larger than " +
                              std::to_string(MAX_PROMPT_BYTES / 1024) + " KiB");
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString prompt = decoder.decode(bytes);
    if (decoder.hasError()) throw PromptFileError("the prompt file " + name + " is not UTF-8 text");
    // The mark goes before the blank test, since trimming does not remove it and a file holding it
    // alone would count as a prompt.
    if (prompt.startsWith(QChar(0xFEFF))) prompt.remove(0, 1);
    if (prompt.trimmed().isEmpty()) return std::nullopt;
    return prompt;
}

QString read_prompt_file(const std::filesystem::path& file) {
    std::optional<QString> prompt = read_prompt_text(file);
    if (!prompt) throw PromptFileError("the prompt file " + paths::utf8_string(file) + " holds no prompt");
    return *prompt;
}

std::optional<QString> photo_prompt(const std::filesystem::path& photograph) {
    const std::filesystem::path file = prompt_file_of(photograph);
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link still reaches the reader
    // instead of silently giving way to the batch prompt.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return std::nullopt;
    return read_prompt_text(file);
}

QString prompt_for_photograph(const std::filesystem::path& photograph, const QString& batch_prompt) {
    std::optional<QString> own = photo_prompt(photograph);
    return own ? *own : batch_prompt;
}

}  // namespace morvane
