#pragma once
// The fields of a diagnostic report (error.json): their names in file order, the
// JSON shape each one takes, and a small builder for the optional ones.

#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvane {

/// JSON shape of one report field; every field may also be null.
enum class FieldKind {
    Text,
    Integer,
    Flag,
    Real,
    TextList,
    Box,  ///< object with exactly the numbers x, y, width, height
    Object,
    ObjectList,
    BoxList,
    FlagList,
    IntegerPairList,  ///< [[width, height], ...] of whole numbers
    RealPairList,     ///< [[width, height], ...] of numbers
};

struct ReportField {
    std::string_view name;
    FieldKind kind;
};

inline constexpr std::size_t ERROR_REPORT_FIELD_COUNT = 185;

/// Every key of error.json, in the order the file lists them.
extern const std::array<ReportField, ERROR_REPORT_FIELD_COUNT> ERROR_REPORT_FIELDS;

/// Keys of a box object, in the order they are written.
inline constexpr std::array<std::string_view, 4> BOX_KEYS = {"x", "y", "width", "height"};

/// The field of that name, or nullptr.
const ReportField* find_report_field(std::string_view name);

/// Whether `value` has the shape of `kind` (null always fits).
bool value_fits(FieldKind kind, const nlohmann::ordered_json& value);

/// The optional fields of one report, set by name. A field not set is written as null.
///
/// `set` rejects, with std::invalid_argument, a name that is no report field, a field
/// the writer fills itself (time, address, context, copies) and a value of the wrong
/// shape: each is a mistake of the calling code, never of the page.
class ReportFields {
  public:
    ReportFields& set(std::string_view name, nlohmann::ordered_json value);

    /// Takes every field of `other`, replacing fields set here already.
    ReportFields& merge(const ReportFields& other);

    /// The value set for `name`, or nullptr.
    const nlohmann::ordered_json* find(std::string_view name) const;

    bool empty() const { return _values.empty(); }
    std::size_t size() const { return _values.size(); }

  private:
    std::map<std::string, nlohmann::ordered_json, std::less<>> _values;
};

}  // namespace morvane
