/*
 * Turns the page's JSON answer about an image into an ImageProbe, then derives from that probe the
 * values used to recognise the image again. The signature is compared field by field with some
 * tolerance, while the identities are strings compared whole, so any change in an ingredient gives
 * a different one. The functions keep no state between calls.
 */
#include "chatgpt_automation/generation/image_probe.h"

#include <cmath>

#include "models/identity_hash.h"

namespace morvane {

namespace {

// T is deduced from the fallback, so the literal at the call picks the conversion: 0 reads an int
// and drops any fraction, 0.0 keeps it. Strings need std::string(), not "".
template <typename T>
T read(const cdp::Json& value, const char* key, T fallback) {
    if (!value.is_object()) return fallback;
    const auto found = value.find(key);
    if (found == value.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return found->is_boolean() ? found->template get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return found->is_string() ? found->template get<std::string>() : fallback;
    } else {
        if (!found->is_number()) return fallback;
        const double number = found->template get<double>();
        // NaN or infinity would break the later comparisons and rounding, so both count as
        // missing.
        return std::isfinite(number) ? static_cast<T>(number) : fallback;
    }
}

std::string whole(double value) {
    return std::to_string(round_half_even(value));
}

}  // namespace

ImageProbe ImageProbe::from_json(const cdp::Json& value) {
    ImageProbe probe;
    probe.complete = read(value, "complete", false);
    probe.natural_width = read(value, "naturalWidth", 0);
    probe.natural_height = read(value, "naturalHeight", 0);
    probe.src = read(value, "src", std::string());
    probe.current_src = read(value, "currentSrc", std::string());
    probe.bounding_width = read(value, "boundingWidth", 0.0);
    probe.bounding_height = read(value, "boundingHeight", 0.0);
    probe.bounding_top = read(value, "boundingTop", 0.0);
    probe.bounding_left = read(value, "boundingLeft", 0.0);
    probe.relative_top = read(value, "relativeTop", 0.0);
    probe.opacity = read(value, "opacity", std::string());
    probe.visibility = read(value, "visibility", std::string());
    probe.element_identity = read(value, "elementIdentity", std::string());
    probe.container_class = read(value, "containerClass", std::string());
    probe.container_state = read(value, "containerState", std::string());
    probe.change_count = read(value, "changeCount", 0);
    return probe;
}

ImageSignature image_signature(const ImageProbe& probe) {
    // Filled by position, so the order must follow the fields of ImageSignature.
    return {short_sha256(probe.source()), probe.natural_width, probe.natural_height, probe.bounding_width,
            probe.bounding_height,        probe.relative_top,  probe.change_count};
}

bool image_signatures_match(const ImageSignature& current, const std::optional<ImageSignature>& previous) {
    if (!previous) return false;
    // The limit is inclusive: widths 448 and 450 match, 448 and 450.5 do not.
    const auto near = [](double a, double b) { return std::abs(a - b) <= IMAGE_SIGNATURE_TOLERANCE_PX; };
    return current.source_fingerprint == previous->source_fingerprint &&
           current.natural_width == previous->natural_width &&
           current.natural_height == previous->natural_height &&
           current.change_count == previous->change_count &&
           near(current.rendered_width, previous->rendered_width) &&
           near(current.rendered_height, previous->rendered_height) &&
           near(current.relative_top, previous->relative_top);
}

// With left 130 and top 50 the quotients 6.5 and 2.5 round to 6 and 2, so index 0 ends in
// ":0:6:2". Left 131 already gives 7, since a cell edge lies between them.
std::string spatial_identity(std::string_view scope_name, int index, double left, double top) {
    return std::string(scope_name) + ":" + std::to_string(index) + ":" + whole(left / 20.0) + ":" +
           whole(top / 20.0);
}

std::string image_page_identity(const ImageProbe& probe, std::string_view normalized_src) {
    // The element's own identity survives moves and resizes; the hash below includes the box and
    // does not.
    if (!probe.element_identity.empty()) return probe.element_identity;
    return short_sha256(std::string(normalized_src) + "|" + std::to_string(probe.natural_width) + "|" +
                        std::to_string(probe.natural_height) + "|" + whole(probe.bounding_left) + "|" +
                        whole(probe.bounding_top) + "|" + whole(probe.bounding_width) + "|" +
                        whole(probe.bounding_height));
}

// Position is left out, so the same picture keeps its fingerprint wherever it is drawn.
std::string image_request_fingerprint(std::string_view normalized_src, int natural_width,
                                      int natural_height) {
    return short_sha256(std::string(normalized_src) + ":" + std::to_string(natural_width) + ":" +
                        std::to_string(natural_height));
}

std::string image_detection_identity(std::string_view normalized_src, const ImageProbe& probe) {
    // Only the top places the image here: 99.6 and 100.4 both become 100, and a sideways move
    // changes nothing.
    return short_sha256(std::string(normalized_src) + ":" + std::to_string(probe.natural_width) + ":" +
                        std::to_string(probe.natural_height) + ":" + whole(probe.bounding_top));
}

}  // namespace morvane
