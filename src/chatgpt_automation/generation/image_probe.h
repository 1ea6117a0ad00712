#pragma once
// What one page-side read tells about an image element, and how images are told
// apart between poll cycles: page identity, spatial identity and the image signature.

#include <optional>
#include <string>
#include <string_view>

#include "cdp/json.h"

namespace morvane {

/// The properties of one image element, read in one page-side pass.
struct ImageProbe {
    bool complete = false;
    int natural_width = 0;
    int natural_height = 0;
    std::string src;
    std::string current_src;  ///< the loaded source, else the src property
    double bounding_width = 0;
    double bounding_height = 0;
    double bounding_top = 0;
    double bounding_left = 0;
    double relative_top = 0;  ///< top minus the parent's top
    std::string opacity;
    std::string visibility;
    std::string element_identity;  ///< "mrv-img-N", stable for the element while the page lives
    std::string container_class;
    std::string container_state;
    /// How often the page changed this element's picture (source, or a load) since the
    /// change watch began: two reads with different counts saw different pictures.
    int change_count = 0;

    /// The probe from the page's answer; missing or mistyped keys keep their defaults.
    static ImageProbe from_json(const cdp::Json& value);

    /// The current source, else the src property.
    const std::string& source() const { return current_src.empty() ? src : current_src; }
};

/// Six values compared between cycles to tell whether an image is still the same.
struct ImageSignature {
    std::string source_fingerprint;  ///< short hash of the raw current source
    int natural_width = 0;
    int natural_height = 0;
    double rendered_width = 0;
    double rendered_height = 0;
    double relative_top = 0;
    int change_count = 0;  ///< the probe's picture change count

    bool operator==(const ImageSignature&) const = default;
};

/// Largest drift of the rendered size or relative top that still counts as the same image.
inline constexpr double IMAGE_SIGNATURE_TOLERANCE_PX = 2.0;

ImageSignature image_signature(const ImageProbe& probe);

/// Same source and natural size, no picture change in between, and the rendered size
/// and relative top each within 2.0 px. An absent previous signature never matches.
bool image_signatures_match(const ImageSignature& current, const std::optional<ImageSignature>& previous);

/// "{scope}:{index}:{round(left / 20)}:{round(top / 20)}", halves to even: changes when the
/// image moves by about 20 px or more.
std::string spatial_identity(std::string_view scope_name, int index, double left, double top);

/// The probe's page identity, else a hash of the normalized source, natural size and box.
std::string image_page_identity(const ImageProbe& probe, std::string_view normalized_src);

/// The form in which a snapshot records its images: hash of "{src}:{width}:{height}".
std::string image_request_fingerprint(std::string_view normalized_src, int natural_width, int natural_height);

/// The detection's identity: hash of normalized source, natural size and rounded top.
std::string image_detection_identity(std::string_view normalized_src, const ImageProbe& probe);

}  // namespace morvane
