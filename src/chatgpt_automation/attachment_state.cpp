/*
 * Turns the raw sightings of one composer pass into seven flags, then offers them as an array for
 * comparing reads and as a count for judging them. The count is taken from that same array, so
 * both views cover the same flags. The stable flag is left false here.
 */
#include "chatgpt_automation/attachment_state.h"

#include <algorithm>

namespace morvane {

AttachmentState AttachmentState::from_signals(const AttachmentSignals& seen) {
    AttachmentState state;
    state.preview_exists = seen.preview_visible || seen.file_name_visible;
    state.remove_button_exists = seen.remove_button_visible;
    state.chip_exists = seen.chip_visible;
    state.thumbnail_exists = seen.thumbnail_visible;
    state.send_button_enabled = seen.send_button_ready;
    const bool shown =
        state.preview_exists || state.remove_button_exists || state.chip_exists || state.thumbnail_exists;
    // An empty composer shows no progress either, so something of the attachment must be visible
    // before missing progress means a finished upload.
    state.upload_complete = shown && !seen.upload_progress_visible;
    state.no_upload_error = !seen.upload_error_visible;
    return state;
}

// The array length is repeated in the header and in the settling wait's previous_signature; an
// added flag must change all three, and it also shifts what a count of two means.
std::array<bool, 7> AttachmentState::signature() const {
    return {preview_exists,      remove_button_exists, chip_exists,    thumbnail_exists,
            send_button_enabled, upload_complete,      no_upload_error};
}

int AttachmentState::signal_count() const {
    const auto flags = signature();
    return static_cast<int>(std::count(flags.begin(), flags.end(), true));
}

}  // namespace morvane
