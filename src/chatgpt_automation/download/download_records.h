#pragma once
// What the download steps hand each other (the clicked control, the dialog, the
// dialog's download control, the saved result) and the working state of one
// download call, emptied when the call starts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cdp/events.h"
#include "cdp/locator.h"
#include "error_detector/error_report_fields.h"

namespace cdp {
class Download;
}

namespace morvane {

/// The image's action control and what its click turned out to do.
struct DownloadTriggerResult {
    bool trigger_found = false;
    std::optional<cdp::Locator> trigger_locator;
    std::string trigger_selector;
    std::string trigger_type = "UNKNOWN";  ///< "UNKNOWN", "OPEN_MODAL" or "DIRECT_DOWNLOAD"
    std::string expected_action = "OPEN_MODAL";
};

/// The answer of the share dialog search.
struct ShareModalResult {
    bool modal_found = false;  ///< a new dialog, valid or not
    std::optional<cdp::Locator> modal_locator;
    std::string modal_selector;  ///< the dialog selector that matched it
    bool opened_after_trigger = false;
    std::vector<std::string> text_signals;  ///< empty for a dialog that did not qualify
};

/// The answer of the search for the dialog's own download control.
struct FinalDownloadResult {
    bool final_button_found = false;
    std::optional<cdp::Locator> final_button_locator;
    std::string final_button_selector;  ///< selector text or label-walk description
    std::string label;                  ///< at most 80 characters
    std::string aria_label;             ///< at most 80 characters
    std::string title;                  ///< at most 80 characters
};

/// What the image action's click did: opened a dialog or fired a download
/// (neither: both empty).
struct DownloadTriggerOutcome {
    ShareModalResult modal;
    std::shared_ptr<cdp::Download> event;
};

/// The saved result of one photograph's download.
struct DownloadResult {
    std::filesystem::path path;
    std::string selector;  ///< the control whose click produced the file
    std::string suggested_filename;
    int width = 0;
    int height = 0;
    std::string image_format;  ///< upper case
    std::int64_t size = 0;
    std::string strategy = "none";  ///< the collector strategy that produced the file
};

/// The page's open-layer counts around the image action click.
struct ModalCounts {
    int dialog_count = 0;      ///< elements matching [role='dialog']
    int aria_modal_count = 0;  ///< elements matching [aria-modal='true']
};

/// One look at a share dialog: is it still visible, does a backdrop of its own block the page.
struct ShareModalProbe {
    bool dialog_visible = false;
    bool backdrop_present = false;

    bool closed() const { return !dialog_visible && !backdrop_present; }
};

/// Counts of the last share-backdrop probe.
struct ShareOverlayCounts {
    int overlay_candidate_count = 0;
    int share_blocking_overlay_count = 0;
    int ignored_overlay_count = 0;
};

/// What a download failure report says besides the download diagnostics.
struct DownloadFailureReport {
    DownloadFailureReport(std::string code_, std::string message_, std::string source_name_,
                          std::string selector_, bool event_started_, bool event_received_)
        : code(std::move(code_)),
          message(std::move(message_)),
          source_name(std::move(source_name_)),
          selector(std::move(selector_)),
          event_started(event_started_),
          event_received(event_received_) {}

    std::string code;
    std::string message;
    std::string source_name;
    std::string selector;
    bool event_started = false;
    bool event_received = false;
    std::optional<std::string> suggested_filename;
    std::optional<std::filesystem::path> target;
    bool verified = false;
    std::vector<std::filesystem::path> evidence;  ///< raw downloads to keep with the report
};

/// What a failed search for the image's action control found.
struct DownloadDiscoveryReport {
    std::string code;
    std::string message;
    std::string source_name;
    bool image_anchor_available = false;
    bool connected_download_locator_available = false;
    bool latest_assistant_scope_found = false;
    bool image_container_found = false;
    bool hover_attempted = false;
    int candidate_count_before_hover = 0;
    int candidate_count_after_hover = 0;
    int distance_candidate_count = 0;
};

/// Working state of one download call. Every report of a download failure
/// carries `diagnostics`; the other members feed its fields and failure codes.
struct DownloadCallState {
    std::vector<std::string> rejection_reasons;  ///< "not_visible", "disabled"
    std::vector<nlohmann::ordered_json> trigger_candidate_diagnostics;
    ReportFields diagnostics;
    std::optional<ShareOverlayCounts> last_share_overlay_counts;

    void clear() { *this = DownloadCallState{}; }
};

}  // namespace morvane
