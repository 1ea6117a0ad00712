/*
 * Answers a page's JavaScript dialog at most once: accept and dismiss both end in handle, which
 * sends the browser one command over the page's session.
 */
#include "cdp/dialog.h"

#include "cdp/errors.h"
#include "cdp/session.h"

namespace cdp {

Dialog::Dialog(std::shared_ptr<CdpSession> session, std::string type, std::string message,
               std::string default_value)
    : _session(std::move(session)),
      _type(std::move(type)),
      _message(std::move(message)),
      _default_value(std::move(default_value))
{
}

void Dialog::accept(const std::string& prompt_text)
{
    handle(true, prompt_text);
}

void Dialog::dismiss()
{
    handle(false, {});
}

void Dialog::handle(bool accept, const std::string& prompt_text)
{
    if (_handled)
        throw Error("dialog: Cannot handle a dialog that is already handled");
    // Set before the send, so the dialog counts as handled even when the send throws, and a second
    // answer is refused.
    _handled = true;
    Json params = {{"accept", accept}};
    if (accept && _type == "prompt")
        params["promptText"] = prompt_text;
    _session->send("Page.handleJavaScriptDialog", params);
}

}  // namespace cdp
