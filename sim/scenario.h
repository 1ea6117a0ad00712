#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace morvane::sim {

/// How one simulated chat service behaves. The page reads these traits from its
/// embedded configuration; the server reads the few that need server-side help.
struct Scenario {
    QString name;
    QString summary;
    QString language = QStringLiteral("ko");        // "ko" or "en" labels
    QString composer = QStringLiteral("textarea");  // "textarea" or "contenteditable"
    QString gate = QStringLiteral("none");          // "none", "logged_out", "captcha", "security_check"
    QString upload = QStringLiteral("normal");      // "normal", "slow", "error"
    QString reply = QStringLiteral("image");        // "image", "endless", "usage_limit", "policy_refusal",
                                                    // "generation_failed", "error_alert", "question"
                                                    // (text only), "text_then_image"
    bool asks_first = false;  // the first prompt of a conversation gets a question back, later ones `reply`
    QString image_action = QStringLiteral("share_dialog");  // "share_dialog", "direct_download", "none",
                                                            // "inline_link" (the image opened in the tab)
    bool actions_on_hover = false;  // image controls only show while the pointer is over the image
    bool image_settles = true;      // false: the final image keeps changing its source
    bool raises_alerts = false;     // window.alert() at load and when the image is done
    bool opens_second_tab = false;  // sending also opens a second tab
    bool sticky_new_chat = false;   // loading "/" during an active chat is aborted (204)
    bool existing_chat = false;     // the first load of "/" shows a conversation with replies
    QString attachment_view =
        QStringLiteral("preview");      // "preview" or "name_only" (no test ids, no thumbnail)
    bool loses_attachment = false;      // the first edit after an upload silently drops the attachment
    bool editor_mangles_input = false;  // the rich-text editor rewrites programmatic insertions
    QString download_quirk = QStringLiteral("none");   // "none", "close_ignored", "late_download",
                                                       // "action_overlay", "rerendered_image"
    QString user_photo = QStringLiteral("thumbnail");  // "thumbnail", or "full_size": the sent photo
                                                       // from its server address at its natural size
    QString download = QStringLiteral("normal");  // "normal", "truncated", "not_image", "never", "never_once"
    QString extra_download = QStringLiteral("none");  // "none", or "banner_before": the image's own download
                                                      // comes just after the page's banner download
    QString leaves_chat = QStringLiteral("none");     // the run's first prompt: while its answer runs the
                                                      // page navigates the tab to "blank" (about:blank) or
                                                      // "other_path" (another page of the service); "none"
    bool share_dialog_opens = true;                   // false: the image's share control does nothing
    bool dialogs_during_generation = false;           // alert, confirm and a guarded reload while generating

    // Replies that depend on what the run has seen so far (decided by the server per prompt):
    int usage_limit_after = -1;                // prompts of the run answered before every later one meets the
                                               // usage-limit notice; -1: no limit
    int usage_limit_lifts_after_seconds = -1;  // with usage_limit_after: the limit lifts this long after the
                                               // run first meets it; -1: never
    QString usage_limit_notice = QStringLiteral("vague");  // what the notice says of the reset: "vague" (no
                                                           // time), "duration" ("4초 후"), "clock" (the time)
    int photo_hanging_once = 0;  // the n-th distinct photo of the run (by SHA-256) whose first
                                 // prompt never finishes; 0: none

    QJsonObject to_json() const;
};

/// Every scenario, "normal" first.
const QList<Scenario>& scenario_catalogue();

/// The scenario of that name, or nullptr.
const Scenario* find_scenario(const QString& name);

}  // namespace morvane::sim
