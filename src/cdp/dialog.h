#pragma once
// A JavaScript dialog (alert, confirm, prompt, beforeunload) opened by a page.

#include <memory>
#include <string>

namespace cdp {

class CdpSession;

/// An open dialog. The page is blocked until it is accepted or dismissed; a page
/// without "dialog" handlers has its dialogs dismissed automatically.
class Dialog {
public:
    Dialog(std::shared_ptr<CdpSession> session, std::string type, std::string message,
           std::string default_value);

    /// "alert", "confirm", "prompt" or "beforeunload".
    const std::string& type() const { return _type; }
    /// The text the page shows.
    const std::string& message() const { return _message; }
    /// The initial text of a prompt.
    const std::string& default_value() const { return _default_value; }
    /// Whether accept or dismiss was called.
    bool handled() const { return _handled; }

    /// Accepts the dialog, answering a prompt with `prompt_text`. Throws `Error`.
    void accept(const std::string& prompt_text = {});
    /// Dismisses (cancels) the dialog. Throws `Error`.
    void dismiss();

private:
    void handle(bool accept, const std::string& prompt_text);

    std::shared_ptr<CdpSession> _session;
    std::string _type;
    std::string _message;
    std::string _default_value;
    bool _handled = false;
};

}  // namespace cdp
