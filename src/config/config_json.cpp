#include "config/config_json.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/app_config.h"
#include "logger/logger.h"
#include "platform/file_names.h"

namespace morvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t MESSAGE_EXCERPT_BYTES = 200;

// Builds the document event by event. The library's own builder looks each key
// up in the ordered object one by one, which is quadratic in the number of keys;
// here every object keeps a hash set of its keys beside it, and nesting is
// bounded before anything deep is built.
class BoundedBuilder : public nlohmann::json_sax<Json> {
  public:
    Json take_result() { return std::move(_root); }
    const std::string& failure() const { return _failure; }

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& value) override {
        Level& level = _levels.back();
        if (!level.keys.insert(value).second) {
            return fail("the key \"" + quoted_excerpt(value, MESSAGE_EXCERPT_BYTES) + "\" is given twice");
        }
        _pending_key = std::move(value);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        _failure_position = position;
        return fail(error.what());
    }

    /// Bytes read when the text stopped being JSON, the offending one last; 0 for a
    /// failure of the document's shape (a repeated key, deep nesting).
    std::size_t failure_position() const { return _failure_position; }

  private:
    struct Level {
        Json* value;
        std::unordered_set<std::string> keys;
    };

    bool fail(const std::string& reason) {
        _failure = reason;
        return false;
    }

    // Places a finished value in the open container (or as the document) and
    // returns where it now lies.
    Json* place(Json value) {
        if (_levels.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json& container = *_levels.back().value;
        if (container.is_array()) {
            container.get_ref<Json::array_t&>().push_back(std::move(value));
            return &container.get_ref<Json::array_t&>().back();
        }
        // Appended without the map's own linear search: the key set proved it new.
        auto& entries = static_cast<Json::object_t::Container&>(container.get_ref<Json::object_t&>());
        entries.emplace_back(std::move(_pending_key), std::move(value));
        return &entries.back().second;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (static_cast<int>(_levels.size()) >= MAX_CONFIG_NESTING_DEPTH) {
            return fail("arrays and objects nest deeper than " + std::to_string(MAX_CONFIG_NESTING_DEPTH) +
                        " levels");
        }
        // A container's parent grows only after the container is closed, so the
        // pointer stays valid while it is open.
        _levels.push_back({place(std::move(container)), {}});
        return true;
    }

    bool close() {
        _levels.pop_back();
        return true;
    }

    Json _root;
    std::vector<Level> _levels;
    std::string _pending_key;
    std::string _failure;
    std::size_t _failure_position = 0;
};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offset of the first backslash inside a string that starts no JSON escape.
std::optional<std::size_t> first_invalid_escape(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
        } else if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (std::string_view("\"\\/bfnrt").find(next) != std::string_view::npos && next != '\0') {
                ++i;
            } else if (next == 'u' && i + 5 < text.size() && is_hex_digit(text[i + 2]) &&
                       is_hex_digit(text[i + 3]) && is_hex_digit(text[i + 4]) && is_hex_digit(text[i + 5])) {
                i += 5;
            } else {
                return i;
            }
        }
    }
    return std::nullopt;
}

// Line and column (in characters, not bytes) of the byte at `offset`.
ConfigError::TextPlace place_of(std::string_view text, std::size_t offset) {
    ConfigError::TextPlace place;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++place.column;
        }
    }
    return place;
}

// The parser's own words, without its exception name and its place, which counts bytes.
std::string_view parser_reason(std::string_view reason) {
    if (reason.starts_with('[')) {
        const std::size_t end = reason.find("] ");
        if (end != std::string_view::npos) reason.remove_prefix(end + 2);
    }
    if (reason.starts_with("parse error at line ")) {
        const std::size_t end = reason.find(": ");
        if (end != std::string_view::npos) reason.remove_prefix(end + 2);
    }
    return reason;
}

// The longest escape, "\uXXXX", ends this many bytes after its backslash.
constexpr std::size_t LONGEST_ESCAPE_BYTES = 6;

ConfigError syntax_error(std::string_view text, std::size_t position, const std::string& reason) {
    const std::size_t offending = position - 1;
    const auto backslash = first_invalid_escape(text);
    if (backslash && *backslash <= offending && offending - *backslash <= LONGEST_ESCAPE_BYTES) {
        const auto place = place_of(text, *backslash);
        return ConfigError("The configuration file is not valid JSON: line " + std::to_string(place.line) +
                               ", column " + std::to_string(place.column) +
                               ": a backslash that starts no escape; write each backslash of a path "
                               "twice (\\\\) or as /",
                           place, true);
    }
    const auto place = place_of(text, offending);
    return ConfigError("The configuration file is not valid JSON: line " + std::to_string(place.line) +
                           ", column " + std::to_string(place.column) + ": " +
                           quoted_excerpt(parser_reason(reason), MESSAGE_EXCERPT_BYTES),
                       place, false);
}

}  // namespace

std::string quoted_excerpt(std::string_view text, std::size_t limit) {
    const std::string_view kept = platform::utf8_prefix(text, limit);
    std::string excerpt = logging::escape_control_characters(kept);
    if (kept.size() < text.size()) excerpt += "…";
    return excerpt;
}

Json parse_config_json(std::string_view text) {
    BoundedBuilder builder;
    const bool parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    if (!parsed) {
        if (builder.failure_position() > 0)
            throw syntax_error(text, builder.failure_position(), builder.failure());
        throw ConfigError("The configuration file is not valid JSON: " +
                          quoted_excerpt(builder.failure(), MESSAGE_EXCERPT_BYTES));
    }
    return builder.take_result();
}

}  // namespace morvane
