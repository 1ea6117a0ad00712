/*
 * Keeps a list of named prompts in memory and mirrors it in a JSON file. save and remove change a
 * copy, hand it to _write and adopt it only when the write has succeeded, so a failed write leaves
 * memory as it was. The file is replaced as a whole from the list in memory, so load has to run
 * before the first change or prompts already in the file would be lost.
 */
#include "config/saved_prompts.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "path_text/path_text.h"

namespace morvane {
namespace {

/// Far above any number of real prompts of at most 256 KiB each; a larger file is no list
/// of ours.
constexpr qint64 MAX_FILE_BYTES = 64LL * 1024 * 1024;

std::string named(const std::filesystem::path& file, const std::string& problem) {
    return "Saved prompts " + path_text::to_utf8(file) + ": " + problem;
}

}  // namespace

std::filesystem::path saved_prompts_file(const std::filesystem::path& runtime_root) {
    return runtime_root / "saved_prompts.json";
}

SavedPrompts::SavedPrompts(std::filesystem::path file) : _file(std::move(file)) {}

void SavedPrompts::load() {
    _prompts.clear();
    std::error_code error;
    if (!std::filesystem::exists(_file, error)) return;
    QFile in(path_text::to_qstring(_file));
    if (!in.open(QIODevice::ReadOnly)) throw SavedPromptsError(named(_file, in.errorString().toStdString()));
    // Asking for one byte more than the limit tells a file of exactly MAX_FILE_BYTES, which is
    // accepted, from a larger one, without reading the rest of it.
    const QByteArray bytes = in.read(MAX_FILE_BYTES + 1);
    if (bytes.size() > MAX_FILE_BYTES) throw SavedPromptsError(named(_file, "the file is too large"));
    // Entries collect in a local list, so a bad entry halfway through does not leave the first
    // half in _prompts.
    std::vector<SavedPrompt> prompts;
    // A missing key or a value of the wrong type throws from at() or get(), and a syntax error
    // from parse(); these all derive from json::exception and end in the one handler below.
    try {
        const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
        for (const nlohmann::json& entry : document.at("prompts")) {
            SavedPrompt prompt{QString::fromStdString(entry.at("name").get<std::string>()),
                               QString::fromStdString(entry.at("text").get<std::string>())};
            // A blank name is skipped rather than reported, since save accepts no such name.
            if (prompt.name.trimmed().isEmpty()) continue;
            prompts.push_back(std::move(prompt));
        }
    } catch (const nlohmann::json::exception& failure) {
        throw SavedPromptsError(named(_file, std::string("not a list of saved prompts: ") + failure.what()));
    }
    _prompts = std::move(prompts);
}

// The name must match exactly, including letter case and spaces. An empty result means no such
// prompt, which differs from a prompt saved with empty text.
std::optional<QString> SavedPrompts::text_of(const QString& name) const {
    const auto found = std::find_if(_prompts.begin(), _prompts.end(),
                                    [&](const SavedPrompt& prompt) { return prompt.name == name; });
    if (found == _prompts.end()) return std::nullopt;
    return found->text;
}

void SavedPrompts::save(const QString& name, const QString& text) {
    // Trimming comes before the lookup, so " Sky " replaces the prompt "Sky" instead of adding a
    // second one.
    const QString key = name.trimmed();
    if (key.isEmpty()) throw SavedPromptsError(named(_file, "a saved prompt needs a name"));
    std::vector<SavedPrompt> prompts = _prompts;
    const auto found = std::find_if(prompts.begin(), prompts.end(),
                                    [&](const SavedPrompt& prompt) { return prompt.name == key; });
    if (found != prompts.end()) {
        found->text = text;
    } else {
        prompts.push_back({key, text});
    }
    _write(prompts);
    _prompts = std::move(prompts);
}

void SavedPrompts::remove(const QString& name) {
    std::vector<SavedPrompt> prompts = _prompts;
    // An unknown name returns here, without rewriting the file.
    if (std::erase_if(prompts, [&](const SavedPrompt& prompt) { return prompt.name == name; }) == 0) return;
    _write(prompts);
    _prompts = std::move(prompts);
}

void SavedPrompts::_write(const std::vector<SavedPrompt>& prompts) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SavedPrompt& prompt : prompts)
        list.push_back({{"name", prompt.name.toStdString()}, {"text", prompt.text.toStdString()}});
    const std::string text = nlohmann::ordered_json{{"prompts", list}}.dump(2) + "\n";
    std::error_code error;
    // The error is not examined here: if the folder is still missing, opening the file below fails
    // and that is what gets reported.
    std::filesystem::create_directories(_file.parent_path(), error);
    // Written beside the file and renamed over it: a crash leaves the old list or the new one.
    QSaveFile out(path_text::to_qstring(_file));
    // The order matters: commit is reached only after every byte was accepted. Leaving without it
    // makes QSaveFile discard the temporary file and keep the old list.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !out.commit()) {
        throw SavedPromptsError(named(_file, out.errorString().toStdString()));
    }
}

}  // namespace morvane
