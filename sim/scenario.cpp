/*
 * Holds the fixed table of simulated behaviours and turns an entry into JSON. Each entry starts
 * from the member defaults of Scenario, which make up the "normal" behaviour, and a small function
 * then changes the traits that set it apart. The table is built once, on first use, and lookups
 * hand out pointers into it, so it must stay unaltered while the program runs. The server passes
 * the JSON to the page inside its configuration and reads some traits directly when it chooses a
 * reply or a download.
 */
#include "scenario.h"

namespace morvane::sim {

// The keys are the names under which the page receives the traits, so a trait added to Scenario
// must be added here to reach it. The summary is left out; the server's scenario list inserts it
// separately.
QJsonObject Scenario::to_json() const {
    return QJsonObject{
        {"name", name},
        {"language", language},
        {"composer", composer},
        {"gate", gate},
        {"upload", upload},
        {"reply", reply},
        {"asks_first", asks_first},
        {"image_action", image_action},
        {"actions_on_hover", actions_on_hover},
        {"image_settles", image_settles},
        {"raises_alerts", raises_alerts},
        {"opens_second_tab", opens_second_tab},
        {"sticky_new_chat", sticky_new_chat},
        {"existing_chat", existing_chat},
        {"attachment_view", attachment_view},
        {"loses_attachment", loses_attachment},
        {"editor_mangles_input", editor_mangles_input},
        {"download_quirk", download_quirk},
        {"user_photo", user_photo},
        {"download", download},
        {"extra_download", extra_download},
        {"leaves_chat", leaves_chat},
        {"share_dialog_opens", share_dialog_opens},
        {"dialogs_during_generation", dialogs_during_generation},
        {"usage_limit_after", usage_limit_after},
        {"usage_limit_lifts_after_seconds", usage_limit_lifts_after_seconds},
        {"usage_limit_notice", usage_limit_notice},
        {"photo_hanging_once", photo_hanging_once},
    };
}

namespace {

// Builds one entry: defaults first, then name and summary, then the tweak, which therefore has the
// last word. The function is a template parameter so that each lambda can be passed as it is. The
// texts are decoded as UTF-8.
template <typename Tweak>
Scenario make(const char* name, const char* summary, Tweak tweak) {
    Scenario s;
    s.name = QString::fromUtf8(name);
    s.summary = QString::fromUtf8(summary);
    tweak(s);
    return s;
}

// The order here is the order in which --list-scenarios and the server's scenario list show the
// entries. Names must be unique, because find_scenario() stops at the first match and a second
// entry of the same name could not be reached.
QList<Scenario> build_catalogue() {
    // Changes nothing, so that "normal" goes through make() like the others and keeps every
    // default.
    const auto none = [](Scenario&) {};
    return {
        make("normal", "Korean page, textarea composer, share dialog with a download control", none),
        make("contenteditable",
             "composer is a rich-text editor (one paragraph per line) beside a hidden textarea",
             [](Scenario& s) { s.composer = "contenteditable"; }),
        make("english", "English labels (\"Share this image\", \"Download\")",
             [](Scenario& s) { s.language = "en"; }),
        make("direct_download", "the image's own control downloads at once, without a dialog",
             [](Scenario& s) { s.image_action = "direct_download"; }),
        make("hover_actions", "the image's controls appear only while the pointer is over the image",
             [](Scenario& s) { s.actions_on_hover = true; }),
        make("no_image_action", "the generated image carries no action control at all",
             [](Scenario& s) { s.image_action = "none"; }),
        make("unstable_image", "the finished image keeps changing its source and never gets controls",
             [](Scenario& s) { s.image_settles = false; }),
        make("endless_generation", "the answer never finishes: stop button and placeholder stay",
             [](Scenario& s) { s.reply = "endless"; }),
        make("slow_upload", "the upload takes the slow upload time", [](Scenario& s) { s.upload = "slow"; }),
        make("upload_error", "the upload fails with an error alert and the attachment is dropped",
             [](Scenario& s) { s.upload = "error"; }),
        make("logged_out", "login button, no composer", [](Scenario& s) { s.gate = "logged_out"; }),
        make("captcha", "a CAPTCHA widget over the usable chat", [](Scenario& s) { s.gate = "captcha"; }),
        make("security_check", "a browser security check page instead of the chat",
             [](Scenario& s) { s.gate = "security_check"; }),
        make("usage_limit", "the reply is a usage-limit notice",
             [](Scenario& s) { s.reply = "usage_limit"; }),
        make("policy_refusal", "the reply refuses the request",
             [](Scenario& s) { s.reply = "policy_refusal"; }),
        make("question_reply", "the reply streams a question back as text and never shows an image",
             [](Scenario& s) { s.reply = "question"; }),
        make("question_then_image",
             "the first prompt of a chat gets a question back as text; a second prompt in it gets the image",
             [](Scenario& s) { s.asks_first = true; }),
        make("late_image",
             "the reply streams text, rests without busy signals, then shows an image placeholder and the "
             "image",
             [](Scenario& s) { s.reply = "text_then_image"; }),
        make("generation_failed", "the reply reports a failed image generation",
             [](Scenario& s) { s.reply = "generation_failed"; }),
        make("error_after_send", "an error toast appears after sending and no image comes",
             [](Scenario& s) { s.reply = "error_alert"; }),
        make("alerts", "window.alert() dialogs at load and when the image is done",
             [](Scenario& s) { s.raises_alerts = true; }),
        make("second_tab", "sending also opens a second tab", [](Scenario& s) { s.opens_second_tab = true; }),
        make("sticky_new_chat",
             "loading the start address during a chat is aborted; only the new-chat link resets",
             [](Scenario& s) { s.sticky_new_chat = true; }),
        make("existing_chat", "the first load shows a conversation that already holds a generated image",
             [](Scenario& s) { s.existing_chat = true; }),
        make("name_only_attachment",
             "the attached file shows as its name and a remove button only: no preview, chip or thumbnail",
             [](Scenario& s) { s.attachment_view = "name_only"; }),
        make("attachment_lost",
             "typing into the composer silently drops a finished attachment and leaves send aria-disabled",
             [](Scenario& s) { s.loses_attachment = true; }),
        make("lossy_editor",
             "a rich-text editor that ignores the first programmatic insertion and rewrites later ones",
             [](Scenario& s) {
                 // Both traits are needed: the rewriting belongs to the rich-text editor, while
                 // the default composer is a plain textarea.
                 s.composer = "contenteditable";
                 s.editor_mangles_input = true;
             }),
        make("close_ignored",
             "the share dialog's close button does nothing; Escape and the backdrop still close it",
             [](Scenario& s) { s.download_quirk = "close_ignored"; }),
        make("late_download", "the share dialog's download starts 1.5 s after its button is pressed",
             [](Scenario& s) { s.download_quirk = "late_download"; }),
        make("action_overlay", "a hint card covers the image's controls until the pointer moves over it",
             [](Scenario& s) { s.download_quirk = "action_overlay"; }),
        make("rerendered_image",
             "1.5 s after its controls appear, the finished image element is replaced by a new one",
             [](Scenario& s) { s.download_quirk = "rerendered_image"; }),
        make("full_size_user_photo",
             "the sent photo is shown at its natural size in the user's message; the generation fails",
             [](Scenario& s) {
                 // A reply of "generation_failed" makes the server forge no image, so the answer
                 // to the prompt carries none and the large picture in the chat is the user's own
                 // photo.
                 s.user_photo = "full_size";
                 s.reply = "generation_failed";
             }),
        make("truncated_download", "the download stops half-way: a PNG cut short under its full name",
             [](Scenario& s) { s.download = "truncated"; }),
        make("non_image_download", "the download is an HTML error page under the image's name",
             [](Scenario& s) { s.download = "not_image"; }),
        make("lost_download", "the download request is never answered, so no download ever starts",
             [](Scenario& s) { s.download = "never"; }),
        make("lost_download_once",
             "the first download request of the simulator's run is never answered, as in lost_download; "
             "every later one is",
             [](Scenario& s) { s.download = "never_once"; }),
        make("banner_download",
             "the share dialog's download first starts a banner download of another size, then the image's "
             "own",
             [](Scenario& s) { s.extra_download = "banner_before"; }),
        make("banner_direct_download",
             "the image's own download control first starts a banner download of another size, then the "
             "image's own",
             [](Scenario& s) {
                 // Replaces the default share dialog, which is what sets this entry apart from
                 // banner_download; the banner trait is the same in both.
                 s.image_action = "direct_download";
                 s.extra_download = "banner_before";
             }),
        make("inline_image_download",
             "the image's own download control is a link to the image without Content-Disposition: the tab "
             "leaves the chat and shows the image",
             [](Scenario& s) { s.image_action = "inline_link"; }),
        make("leaves_to_blank_once",
             "while the run's first answer runs, the page navigates the tab to about:blank",
             [](Scenario& s) { s.leaves_chat = "blank"; }),
        make("leaves_to_other_page_once",
             "while the run's first answer runs, the page navigates the tab to another page of the service",
             [](Scenario& s) { s.leaves_chat = "other_path"; }),
        make("deaf_share", "the image's share control does nothing: the share dialog never opens",
             [](Scenario& s) { s.share_dialog_opens = false; }),
        make("page_dialogs",
             "while the image is generated the page raises alert() and confirm() and tries to reload "
             "behind a beforeunload guard",
             [](Scenario& s) { s.dialogs_during_generation = true; }),
        make("usage_limit_after_2",
             "the first two prompts of the run get their image; every later one meets the usage-limit notice",
             [](Scenario& s) { s.usage_limit_after = 2; }),
        make("usage_limit_lifts_in_seconds",
             "the first prompt meets a usage limit whose notice says it lifts in 4 seconds, and it does",
             [](Scenario& s) {
                 // Zero means no prompt is answered before the limit: the first one already finds
                 // 0 >= 0. Leaving the default of -1 would switch the limit off and make the next
                 // two traits idle.
                 s.usage_limit_after = 0;
                 // Counted from the first limited prompt, not from the start of the program. A
                 // prompt refused at second 10 sets the end to second 14, and prompts from then on
                 // get the default "image" reply.
                 s.usage_limit_lifts_after_seconds = 4;
                 // Chooses the wording of the notice; the length of the limit comes from the
                 // seconds above, so the two are set together.
                 s.usage_limit_notice = "duration";
             }),
        make("usage_limit_until_clock",
             "English page; the first prompt meets a usage limit whose notice names the clock time (the next "
             "whole minute after 60 seconds) it lifts at",
             [](Scenario& s) {
                 s.language = "en";
                 s.usage_limit_after = 0;
                 // The server lifts the limit exactly 60 seconds after it is first met, while the
                 // notice names a whole minute after that. A limit met at 10:00:20 ends at
                 // 10:01:20 and the notice names 10:02, so a prompt sent at the named time gets
                 // through.
                 s.usage_limit_lifts_after_seconds = 60;
                 s.usage_limit_notice = "clock";
             }),
        make("hang_first_photo_once",
             "the first prompt with the run's first distinct photo never finishes; every other prompt, "
             "that photo's next one included, gets its image",
             [](Scenario& s) { s.photo_hanging_once = 1; }),
        make("hang_second_photo_once",
             "the first prompt with the run's second distinct photo never finishes; every other prompt, "
             "that photo's next one included, gets its image",
             [](Scenario& s) { s.photo_hanging_once = 2; }),
    };
}

}  // namespace

// The local static is built on the first call and lives until the program ends, so callers may
// keep the reference and pointers to its entries.
const QList<Scenario>& scenario_catalogue() {
    // Being const, the list cannot be detached or resized through this name, which keeps the
    // addresses of its entries fixed.
    static const QList<Scenario> catalogue = build_catalogue();
    return catalogue;
}

// Compares whole names, case included, so "Normal" is not found. An empty name matches no entry
// and gives nullptr like an unknown one, so callers must check. The catalogue keeps ownership of
// the result.
const Scenario* find_scenario(const QString& name) {
    for (const Scenario& s : scenario_catalogue()) {
        // The loop variable is a reference, so this is the address of the catalogue's own entry;
        // with a copy it would dangle after the return.
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace morvane::sim
