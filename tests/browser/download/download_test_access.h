/*
 * Lets tests run single steps of the download flow, from clicking a control through finding and
 * closing the share modal to collecting the file, by forwarding to underscore-named members of one
 * ChatGptAutomation. The wrapper keeps no state of its own, so a step works on whatever earlier
 * steps left in that automation. The automation must outlive the wrapper, which holds a plain
 * reference to it.
 */
#pragma once
// Reaches the download flow's private steps from tests.

#include <memory>
#include <set>
#include <string>

#include "chatgpt_automation/chatgpt_automation.h"
#include "generated_image_download/download_file_collector.h"

namespace morvane {

class DownloadTestAccess {
  public:
    explicit DownloadTestAccess(ChatGptAutomation& automation) : _automation(automation) {}

    std::string click(const cdp::Locator& control) {
        return _automation._click_image_action_trigger(control);
    }
    std::set<std::string> visible_modal_keys() { return _automation._visible_modal_keys(); }
    ShareModalResult find_share_modal(const std::set<std::string>& keys, const EventCallback& callback = {}) {
        return _automation._find_share_modal(keys, callback);
    }
    bool close_share_modal(const cdp::Locator& modal, const EventCallback& callback = {}) {
        return _automation._close_share_modal(modal, callback);
    }
    FinalDownloadResult find_final_download_button(const cdp::Locator& modal,
                                                   const EventCallback& callback = {}) {
        return _automation._find_final_download_button(modal, callback);
    }
    // Refers to the automation's live download state, as diagnostics() does; copy the value to
    // compare it before and after a step.
    const std::vector<std::string>& rejection_reasons() const {
        return _automation._download.rejection_reasons;
    }
    // Passes a default ImageDetection, so a test can get a collector without running a generation
    // first.
    std::unique_ptr<collector::DownloadFileCollector> collector(const std::filesystem::path& output_dir,
                                                                const std::string& source_name) {
        return _automation._download_file_collector(output_dir, source_name, ImageDetection{}, {});
    }
    DownloadResult download_from_final_button(const FinalDownloadResult& final_button,
                                              const std::string& source_name,
                                              collector::DownloadFileCollector& file_collector,
                                              const EventCallback& callback = {}) {
        return _automation._download_from_final_button(final_button, source_name, file_collector, callback);
    }
    // Lets a test begin in the middle of the flow without playing the steps before it.
    void advance_to(GenerationWorkflowStep step) { _automation._set_generation_workflow_step(step, "test"); }
    const ReportFields& diagnostics() const { return _automation._download.diagnostics; }

  private:
    ChatGptAutomation& _automation;
};

}  // namespace morvane
