#pragma once
// A locator (or the page) whose every driver call is capped by an image's budget: at
// most 250 ms each, none once the budget is spent, a stop request noticed before and
// after every call.

#include <memory>
#include <optional>
#include <string>

#include "chatgpt_automation/image_action/candidate_budget.h"
#include "generated_image_download/trigger_locator.h"

namespace morvane {

class BoundedGenerationLocator final : public TriggerLocator {
  public:
    /// The budget must outlive this locator and every locator derived from it.
    BoundedGenerationLocator(cdp::Locator locator, const GenerationCandidateBudget& budget,
                             std::string label);
    BoundedGenerationLocator(std::shared_ptr<cdp::Page> page, const GenerationCandidateBudget& budget,
                             std::string label);

    std::unique_ptr<TriggerLocator> locator(const std::string& selector) const override;
    std::unique_ptr<TriggerLocator> nth(int index) const override;
    std::unique_ptr<TriggerLocator> wrap(const cdp::Locator& element) const override;
    int count() const override;
    bool is_visible(int timeout_ms) const override;
    bool is_enabled(int timeout_ms) const override;
    std::optional<cdp::Box> bounding_box(int timeout_ms) const override;
    std::optional<std::string> get_attribute(const std::string& name, int timeout_ms) const override;
    cdp::Json evaluate(const std::string& function_source, const cdp::Json& arg,
                       int timeout_ms) const override;
    std::string inner_text(int timeout_ms) const override;
    void hover(int timeout_ms) const override;
    void scroll_into_view_if_needed(int timeout_ms) const override;
    bool wait_for_timeout(int ms) const override;
    std::optional<cdp::Locator> raw_locator() const override { return _plain.raw_locator(); }
    std::shared_ptr<cdp::Page> page() const override { return _plain.page(); }

    const std::string& label() const { return _label; }
    const GenerationCandidateBudget& budget() const { return _budget; }

  private:
    BoundedGenerationLocator(PlainTriggerLocator plain, const GenerationCandidateBudget& budget,
                             std::string label);

    /// Runs `call` with the time-out to pass (min of the remaining time and `requested`)
    /// between two budget checks; the driver's time-out becomes the budget's signal.
    template <typename Call>
    auto bounded(std::string_view stage, int requested_ms, Call&& call) const;

    PlainTriggerLocator _plain;
    const GenerationCandidateBudget& _budget;
    std::string _label;
};

}  // namespace morvane
