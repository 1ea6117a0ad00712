#pragma once
// What the composer shows of an attached photograph, read from seven independent page
// signals, and the send button's readiness.

#include <array>
#include <optional>

#include "cdp/locator.h"

namespace morvane {

/// What one pass over the composer saw; every lookup that failed counts as not visible.
struct AttachmentSignals {
    bool preview_visible = false;
    bool file_name_visible = false;
    bool remove_button_visible = false;
    bool chip_visible = false;
    bool thumbnail_visible = false;
    bool upload_progress_visible = false;
    bool upload_error_visible = false;
    bool send_button_ready = false;
};

/// One read of the attachment state. `stable` is set only by the settling wait.
struct AttachmentState {
    bool preview_exists = false;  ///< a preview, or the attached file's name, is visible
    bool remove_button_exists = false;
    bool chip_exists = false;
    bool thumbnail_exists = false;
    bool send_button_enabled = false;  ///< the send button is ready
    bool upload_complete = false;      ///< something of the attachment shows and no upload progress
    bool no_upload_error = false;
    bool stable = false;  ///< confirmed by two equal reads in a row

    static AttachmentState from_signals(const AttachmentSignals& seen);

    /// The seven signals in field order (`stable` excluded); equal reads have equal signatures.
    std::array<bool, 7> signature() const;
    /// How many of the seven signals are true.
    int signal_count() const;
    /// At least two signals: the attachment counts as still there.
    bool retained() const { return signal_count() >= 2; }
};

/// The composer's send button: its locator when one is visible, and whether it could send now.
struct SendButtonState {
    std::optional<cdp::Locator> button;
    bool found = false;
    bool ready = false;
};

}  // namespace morvane
